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

#ifdef _WIN32
// Inside this DLL, &omp_get_max_threads is the DLL's own import thunk, so the
// OpenMP runtime is found among the modules this DLL imports: the one that
// exports the function. The export's address, forwarders followed, lies in the
// module that holds the runtime's code.
const void* openMpEntryAmongImports() noexcept {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(reinterpret_cast<const void*>(&openMpEntryAmongImports)),
                          &self))
    return nullptr;
  const auto* base = reinterpret_cast<const unsigned char*>(self);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT)
    return nullptr;
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0 || imports.Size == 0) return nullptr;
  for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    // Every module this DLL imports is loaded by now; the handle adds no reference.
    const HMODULE imported = GetModuleHandleA(reinterpret_cast<const char*>(base + entry->Name));
    if (!imported) continue;
    if (const FARPROC entryPoint = GetProcAddress(imported, "omp_get_max_threads"))
      return reinterpret_cast<const void*>(entryPoint);
  }
  return nullptr;
}
#endif

// The OpenMP runtime keeps the worker threads of the conversions' teams alive
// after this library is gone; unloaded with it, they would run unmapped code.
// So it stays loaded for the rest of the process.
bool pinOpenMpRuntime() noexcept {
#ifdef _WIN32
  const void* entryPoint = openMpEntryAmongImports();
  HMODULE runtime = nullptr;
  return entryPoint &&
         GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(entryPoint), &runtime) != 0;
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
