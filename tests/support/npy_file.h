#pragma once
// Float32 arrays as NumPy ".npy" files (format 1.0), so that Python oracles
// (numpy, scikit-image) read what a test or a benchmark program wrote.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// `values` in C order with the given shape; false when the file cannot be written.
inline bool writeNpyFloat32(const std::string& path, const std::vector<float>& values,
                            const std::vector<size_t>& shape) {
  std::string dims;
  for (size_t i = 0; i < shape.size(); ++i) dims += (i ? ", " : "") + std::to_string(shape[i]);
  if (shape.size() == 1) dims += ',';  // a one-element tuple
  std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + dims + "), }";
  // Magic, version and length take 10 bytes; the header ends in a newline
  // at a multiple of 64 bytes.
  while ((10 + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const uint16_t length = uint16_t(header.size());
  const unsigned char prefix[10] = {
      0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0, uint8_t(length & 0xff), uint8_t(length >> 8)};
  bool ok =
      std::fwrite(prefix, 1, 10, f) == 10 && std::fwrite(header.data(), 1, header.size(), f) == header.size();
  ok = ok && std::fwrite(values.data(), sizeof(float), values.size(), f) == values.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace testsupport
