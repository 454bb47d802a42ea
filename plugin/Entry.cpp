// Static state of the library, in the order it must come to life, and the
// entry points a host looks up by name.

#include "plugin/Quillmere.h"

#include "engine/OrtApi.h"

#include <talvenor/core/Plugin.h>

namespace {

// The runtime's API table comes before anything else can run.
const bool ortApiReady = Talvenor::OnnxRuntime::detail::ortApiAvailable();

constexpr const char kPluginId[] = "Talvenor.OnnxRuntime";
constexpr const char kCompatibility[] =
    "__TALVENOR_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=MSC_VER:1929,IDL:0|pluginversion=";

const char* pluginIdCallback() { return kPluginId; }

const Talvenor::PluginAutoRegistrationGuard registrationGuard(pluginIdCallback);

}  // namespace

extern "C" {

const char* talvenorPluginDescriptor = kCompatibility;

const char* talvenorPluginId() { return kPluginId; }

Talvenor::PluginBase* talvenorCreatePlugin() { return new Talvenor::OnnxRuntime::Quillmere(); }

}  // extern "C"
