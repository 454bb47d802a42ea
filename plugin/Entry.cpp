// Static state of the library, in the order it must come to life, and the
// entry points a host looks up by name.

#include "plugin/Quillmere.h"

#include <talvenor/core/Plugin.h>

#include <onnxruntime_cxx_api.h>

namespace {

// Every runtime call of the library goes through the API table of the version
// the plugin is written against; obtain it before anything else can run.
constexpr uint32_t kOrtApiVersion = 22;

// An older runtime has no such table; init() then refuses to go on.
const bool ortApiReady = [] {
  const OrtApi* api = OrtGetApiBase()->GetApi(kOrtApiVersion);
  if (api) Ort::InitApi(api);
  return api != nullptr;
}();

constexpr const char kPluginId[] = "Talvenor.OnnxRuntime";
constexpr const char kCompatibility[] =
    "__TALVENOR_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=MSC_VER:1929,IDL:0|pluginversion=";

const char* pluginIdCallback() { return kPluginId; }

const Talvenor::PluginAutoRegistrationGuard registrationGuard(pluginIdCallback);

}  // namespace

bool Talvenor::OnnxRuntime::detail::ortApiAvailable() noexcept { return ortApiReady; }

extern "C" {

const char* talvenorPluginDescriptor = kCompatibility;

const char* talvenorPluginId() { return kPluginId; }

Talvenor::PluginBase* talvenorCreatePlugin() { return new Talvenor::OnnxRuntime::Quillmere(); }

}  // extern "C"
