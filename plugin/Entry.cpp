// Static state of the library, in the order it must come to life.

#include <onnxruntime_cxx_api.h>

namespace {

// Every runtime call of the library goes through the API table of the version
// the plugin is written against; obtain it before anything else can run.
constexpr uint32_t kOrtApiVersion = 22;

const bool ortApiReady = [] {
  Ort::InitApi(OrtGetApiBase()->GetApi(kOrtApiVersion));
  return true;
}();

}  // namespace
