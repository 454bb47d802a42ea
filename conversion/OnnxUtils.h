#pragma once

// Conversion between batches of interleaved images and planar ONNX tensors,
// and cleansing of runtime messages before they are logged.

#include <quillmere/QuillmereExport.h>

#include <talvenor/image/Image.h>

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace Talvenor::OnnxUtils {

/// A tensor together with the buffer it views. The tensor does not own its
/// values, so the buffer must live, unchanged, as long as the tensor is used.
/// Moving the holder leaves the buffer's storage where it is.
struct QUILLMERE_EXPORT OnnxTensorData {
  std::unique_ptr<Ort::Value> value;
  /// float, uint8, int8, int32, and 16-bit patterns for float16 and bfloat16.
  std::variant<std::vector<float>, std::vector<uint8_t>, std::vector<int8_t>, std::vector<int32_t>,
               std::vector<uint16_t>>
      buffer;

  OnnxTensorData() noexcept;
  OnnxTensorData(OnnxTensorData&& other) noexcept;
  OnnxTensorData& operator=(OnnxTensorData&& other) noexcept;
  OnnxTensorData(OnnxTensorData const&) = delete;
  OnnxTensorData& operator=(OnnxTensorData const&) = delete;
  ~OnnxTensorData();
};

/// One planar tensor of (N, C, H, W), or (N, C, D, H, W) when the images have
/// several slices, from N interleaved images of one geometry.
QUILLMERE_EXPORT OnnxTensorData typedImagesToOnnxTensor(std::vector<MemImage const*> const& images, int elementType,
                                                        Ort::MemoryInfo const& memoryInfo);

/// One interleaved image per batch entry of a planar tensor of 2 to 5 dimensions.
QUILLMERE_EXPORT std::vector<std::unique_ptr<MemImage>> onnxTensorToTypedImages(Ort::Value const& tensor);

/// The message with every word that holds two or more path separators replaced
/// by "<obfuscated-path>/" and the path's last component.
QUILLMERE_EXPORT std::string cleanseErrorMessage(std::string const& message);

/// The items with exactly one separator between neighbours.
template <typename Container>
std::string joinStrings(Container const& items, std::string const& separator) {
  std::ostringstream stream;
  for (auto const& item : items) stream << item << separator;
  std::string text = stream.str();
  if (!text.empty()) text.erase(text.size() - separator.size());
  return text;
}

}  // namespace Talvenor::OnnxUtils
