#include "conversion/OnnxUtils.h"

#include <utility>

namespace Talvenor::OnnxUtils {

OnnxTensorData::OnnxTensorData() noexcept = default;

// The vector's storage changes hands without moving, so the tensor's view of it stays valid.
OnnxTensorData::OnnxTensorData(OnnxTensorData&& other) noexcept
    : value(std::move(other.value)), buffer(std::move(other.buffer)) {}

OnnxTensorData& OnnxTensorData::operator=(OnnxTensorData&& other) noexcept {
  if (this == &other) return *this;
  // Takes the new tensor, then releases the old one while the buffer it views
  // is still alive; only then is the buffer replaced.
  value = std::move(other.value);
  buffer = std::move(other.buffer);
  return *this;
}

OnnxTensorData::~OnnxTensorData() = default;

}  // namespace Talvenor::OnnxUtils
