// Static state of the library, in the order it must come to life, and the
// entry points a host looks up by name.

#include "plugin/Quillmere.h"

#include "conversion/OrtApi.h"

#include <talvenor/core/Plugin.h>

#include <omp.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// The runtime's API table comes before anything else can run.
const bool ortApiReady = Talvenor::OnnxRuntime::detail::ortApiAvailable();

// The OpenMP runtime keeps the worker threads of the conversions' teams alive
// after this library is gone; unloaded with it, they would run unmapped code.
// So it stays loaded for the rest of the process.
bool pinOpenMpRuntime() noexcept {
#ifdef _WIN32
  HMODULE runtime = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&omp_get_max_threads)), &runtime) != 0;
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&omp_get_max_threads), &info) == 0 || !info.dli_fname) return false;
  void* runtime = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  if (runtime) dlclose(runtime);  // drops the reference dlopen added; the flag stays
  return runtime != nullptr;
#endif
}

const bool openMpPinned = pinOpenMpRuntime();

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
