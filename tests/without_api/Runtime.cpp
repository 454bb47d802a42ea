// A runtime library that predates the API version the plugin is written
// against: its API base hands out no table for that version.

#include <onnxruntime_c_api.h>

namespace {

const OrtApi* ORT_API_CALL noApi(uint32_t /*version*/) NO_EXCEPTION { return nullptr; }

const char* ORT_API_CALL version() NO_EXCEPTION { return "0.0.0"; }

const OrtApiBase apiBase{&noApi, &version};

}  // namespace

extern "C" __attribute__((visibility("default"))) const OrtApiBase* ORT_API_CALL OrtGetApiBase(void) NO_EXCEPTION {
  return &apiBase;
}
