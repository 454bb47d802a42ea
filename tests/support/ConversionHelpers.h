#pragma once

// Images of the host stand-in and runtime tensors over test-owned memory, for
// the conversion tests.

#include <talvenor/image/Image.h>

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace QuillmereTest {

inline Ort::MemoryInfo cpuMemory() { return Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU); }

/// An owned image of the given geometry holding a copy of values (interleaved).
template <typename T>
std::unique_ptr<Talvenor::TypedImage<T>> makeImage(int width, int height, int slices, int channels,
                                                   std::vector<T> values) {
  const Talvenor::ImageDescriptor desc(Talvenor::PixelTypeOf<T>::value, width, height, slices, channels);
  if (values.size() != desc.size()) throw std::logic_error("makeImage: value count does not fit the geometry");
  return Talvenor::TypedImage<T>::create(desc, values.data(), Talvenor::MemImage::Ownership::Owned);
}

/// An image whose value at index i is value(i).
template <typename T, typename F>
std::unique_ptr<Talvenor::TypedImage<T>> makeImageOf(int width, int height, int slices, int channels, F value) {
  std::vector<T> values(static_cast<std::size_t>(width) * height * slices * channels);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = value(i);
  return makeImage<T>(width, height, slices, channels, std::move(values));
}

/// The values of an image that must be a TypedImage<T>.
template <typename T>
std::vector<T> imageValues(Talvenor::MemImage const& image) {
  auto const* typed = dynamic_cast<Talvenor::TypedImage<T> const*>(&image);
  if (!typed) throw std::logic_error("imageValues: unexpected pixel type");
  return std::vector<T>(typed->pointer(), typed->pointer() + typed->size());
}

/// Borrowed pointers in the form the conversion takes.
template <typename Owner>
std::vector<Talvenor::MemImage const*> pointers(std::vector<Owner> const& images) {
  std::vector<Talvenor::MemImage const*> out;
  for (auto const& image : images) out.push_back(image.get());
  return out;
}

/// A tensor that views data; data must outlive it.
template <typename T>
Ort::Value tensorOver(std::vector<T>& data, std::vector<std::int64_t> const& shape, ONNXTensorElementDataType type) {
  const Ort::MemoryInfo memory = cpuMemory();
  return Ort::Value::CreateTensor(memory, data.data(), data.size() * sizeof(T), shape.data(), shape.size(), type);
}

inline std::uint32_t bitsOf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline float floatOf(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace QuillmereTest
