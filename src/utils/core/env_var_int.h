#pragma once
// An integer switch taken from the environment, read once and cached. Meant
// as a function-local static next to the code that uses it:
//   static EnvVarInt tileSize("SOLVANE_TILE_SIZE", 64);
// The first reads are meant to happen on one thread; a race between two of
// them only repeats the same computation.

class EnvVarInt {
 public:
  constexpr EnvVarInt(const char* name, int defaultValue) : m_name(name), m_defaultValue(defaultValue) {}

  // The variable's number as "%i" reads it (decimal, 0x hexadecimal, 0
  // octal, trailing text ignored), else the default; later changes of the
  // environment are not seen.
  int get();

 private:
  const char* m_name;
  int m_value = 0;
  int m_defaultValue;
  bool m_read = false;
};
