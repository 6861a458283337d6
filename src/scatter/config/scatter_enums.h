/*
 * Pairs enumerations with EnumTraits specialisations that give the type database a type name and a
 * list of numbers with their labels. Enumerators and items are written out separately, so a new
 * enumerator also needs its item, with the same number. ScatteringMode has no traits here:
 * getScatteringMode derives it from a selection and a surface mode.
 */
#pragma once
// The enumerations of the scatter configuration. Their numbers are the ones
// stored data hold (not consecutive: 66 to 68, 26 and 27, from 5), and each
// registers its items in the order given here.
#include <cstdint>
#include <vector>

#include "platform/ostrel/value_object.h"
#include "scatter/config/scatter_api.h"

namespace Ostrel::Scatter {

// None of these three enumerations has an enumerator for 0, so a zero-filled member holds no valid
// choice until a default is applied.
enum class ScatteringSelection : int32_t { Spline = 68, Surface = 66, Volume = 67 };
enum class SurfaceMode : int32_t { Random = 26, Uv = 27 };
enum class UvPattern : int32_t { Grid = 5, RunningGrid = 6, HexagonalGrid = 7 };
enum class ScatterPreviz : int32_t { None = 0, Dot = 1, Box = 2, WireBox = 3, Full = 4, PointCloud = 5 };
enum class CameraClippingMode : int32_t { RenderCamera = 0, SelectedCamera = 1 };
enum class CoordSpace : int32_t { Local = 0, World = 1 };
// World is 1 here and in CoordSpace, so that number reads the same in both.
enum class AltitudeLimitMode : int32_t { PositionIndependent = 0, World = 1 };
enum class TransformMapMode : int32_t { MapFixed = 0, RandomAmount = 1, Legacy = 2 };
enum class LookAtDirectionType : int32_t { BoundVector = 0, FreeVector = 1 };

// What a configuration scatters: along splines, randomly or on a UV grid on
// surfaces, randomly in volumes.
enum class ScatteringMode : int32_t { Spline = 0, SurfaceRandom = 1, SurfaceUv = 2, VolumeRandom = 3 };

// The mode of a selection and surface mode; any other pair stops
// ("ScatterCore/ScatterCore", line 1152).
OSTREL_SCATTER_API ScatteringMode getScatteringMode(ScatteringSelection selection, SurfaceMode surfaceMode);

}  // namespace Ostrel::Scatter

namespace Ostrel::DataObjects {

// The labels are dimensions, not the enumerators' names: Spline is stored as 68 and shown as 1D.
// The items follow the dimensions, so their numbers run 68, 66, 67.
template <>
struct EnumTraits<Scatter::ScatteringSelection> {
  static constexpr const char* kTypeName = "Ostrel::Scatter::ScatteringSelection";
  static std::vector<EnumItem> items() { return {{68, "1D"}, {66, "2D"}, {67, "3D"}}; }
};
template <>
struct EnumTraits<Scatter::SurfaceMode> {
  static constexpr const char* kTypeName = "Ostrel::Scatter::SurfaceMode";
  static std::vector<EnumItem> items() { return {{26, "Random"}, {27, "Uv"}}; }
};
template <>
struct EnumTraits<Scatter::UvPattern> {
  static constexpr const char* kTypeName = "Ostrel::Scatter::UvPattern";
  static std::vector<EnumItem> items() { return {{5, "Grid"}, {6, "RunningGrid"}, {7, "HexagonalGrid"}}; }
};
template <>
struct EnumTraits<Scatter::ScatterPreviz> {
  static constexpr const char* kTypeName = "Ostrel::Scatter::ScatterPreviz";
  static std::vector<EnumItem> items() {
    return {{0, "None"}, {1, "Dot"}, {2, "Box"}, {3, "WireBox"}, {4, "Full"}, {5, "PointCloud"}};
  }
};
template <>
struct EnumTraits<Scatter::CameraClippingMode> {
  static constexpr const char* kTypeName = "Ostrel::Scatter::CameraClippingMode";
  static std::vector<EnumItem> items() { return {{0, "RenderCamera"}, {1, "SelectedCamera"}}; }
};
template <>
struct EnumTraits<Scatter::CoordSpace> {
  static constexpr const char* kTypeName = "Ostrel::Scatter::CoordSpace";
  static std::vector<EnumItem> items() { return {{0, "Local"}, {1, "World"}}; }
};
// The first label contains a space, unlike the enumerator PositionIndependent, so the two
// spellings cannot be compared as text.
template <>
struct EnumTraits<Scatter::AltitudeLimitMode> {
  static constexpr const char* kTypeName = "Ostrel::Scatter::AltitudeLimitMode";
  static std::vector<EnumItem> items() { return {{0, "Position Independent"}, {1, "World"}}; }
};
template <>
struct EnumTraits<Scatter::TransformMapMode> {
  static constexpr const char* kTypeName = "Ostrel::Scatter::TransformMapMode";
  static std::vector<EnumItem> items() { return {{0, "MapFixed"}, {1, "RandomAmount"}, {2, "Legacy"}}; }
};
template <>
struct EnumTraits<Scatter::LookAtDirectionType> {
  static constexpr const char* kTypeName = "Ostrel::Scatter::LookAtDirectionType";
  static std::vector<EnumItem> items() { return {{0, "BoundVector"}, {1, "FreeVector"}}; }
};

}  // namespace Ostrel::DataObjects
