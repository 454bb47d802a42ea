#pragma once

// Minimal reader and writer of NumPy .npy files (format versions 1 to 3,
// C order, little-endian) for the element types images use.

#include <cstdint>
#include <string>
#include <vector>

namespace TalvenorRun {

enum class NpyType { Int8, UInt8, Int32, Float32 };

struct NpyArray {
  NpyType type = NpyType::Float32;
  std::vector<std::int64_t> shape;
  std::vector<std::uint8_t> bytes;  ///< element values in C order

  std::uint64_t count() const;
};

std::size_t elementSize(NpyType type);
const char* typeName(NpyType type);

/// Throws std::runtime_error with a message naming the file on any fault.
NpyArray readNpy(std::string const& path);
void writeNpy(std::string const& path, NpyArray const& array);

}  // namespace TalvenorRun
