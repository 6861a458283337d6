#pragma once
// The values exchanged with the navigation library: matrices of sixteen
// doubles (rows: the X, Y and Z axes each followed by 0, then the position
// followed by 1), boxes of six (minimum x, y, z, then maximum), points of
// three, and the command sets the device's buttons and menus offer.
#include <array>
#include <string>
#include <variant>
#include <vector>

namespace navlib {

struct Point {
  double x = 0.0, y = 0.0, z = 0.0;
  bool operator==(const Point&) const = default;
};

struct Box {
  Point min, max;
  bool operator==(const Box&) const = default;
};

struct Matrix {
  std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double& operator()(int row, int column) { return m[size_t(row * 4 + column)]; }
  double operator()(int row, int column) const { return m[size_t(row * 4 + column)]; }
  bool operator==(const Matrix&) const = default;
};

// A view frustum: left, right, bottom, top, near, far.
struct Frustum {
  double left = 0.0, right = 0.0, bottom = 0.0, top = 0.0, nearDistance = 0.0, farDistance = 0.0;
  bool operator==(const Frustum&) const = default;
};

// A plane a x + b y + c z + d = 0.
struct Plane {
  double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
  bool operator==(const Plane&) const = default;
};

struct Command {
  std::string id;
  std::string label;
  bool operator==(const Command&) const = default;
};

struct Category {
  std::string id;
  std::string label;
  std::vector<Command> commands;
  bool operator==(const Category&) const = default;
};

// The root of a command tree: what the device's buttons can be bound to.
struct CommandSet {
  std::string id;
  std::string label;
  std::vector<Category> categories;
  bool operator==(const CommandSet&) const = default;
};

// One property value; empty until something is read into it.
using Value = std::variant<std::monostate, bool, long, double, std::string, Point, Box, Matrix, Frustum,
                           Plane, CommandSet>;

}  // namespace navlib
