#include "conversion/OrtApi.h"

#include "conversion/OrtApiVersion.h"

#include <onnxruntime_cxx_api.h>

#include <stdexcept>
#include <string>

namespace Talvenor::OnnxRuntime::detail {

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
    throw std::runtime_error("The loaded ONNX Runtime does not provide API version " + std::to_string(kOrtApiVersion) +
                             "; a newer runtime is needed");
}

}  // namespace Talvenor::OnnxRuntime::detail
