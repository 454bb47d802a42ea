#include "engine/OrtApi.h"

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <stdexcept>

namespace Talvenor::OnnxRuntime::detail {

namespace {

constexpr std::uint32_t kOrtApiVersion = 22;

}  // namespace

bool ortApiAvailable() noexcept {
  // An older runtime has no such table; the library then refuses to go on.
  static const bool ready = [] {
    const OrtApi* api = OrtGetApiBase()->GetApi(kOrtApiVersion);
    if (api) Ort::InitApi(api);
    return api != nullptr;
  }();
  return ready;
}

void requireOrtApi() {
  if (!ortApiAvailable())
    throw std::runtime_error("The loaded ONNX Runtime does not provide API version 22; a newer runtime is needed");
}

}  // namespace Talvenor::OnnxRuntime::detail
