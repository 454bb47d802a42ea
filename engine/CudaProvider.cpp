#include "engine/CudaProvider.h"

#include <atomic>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace Talvenor::OnnxRuntime::detail {

namespace {

constexpr const char* kExportedAppendName = "OrtSessionOptionsAppendExecutionProvider_CUDA";

using ExportedAppend = OrtStatus*(ORT_API_CALL*)(OrtSessionOptions* options, int deviceId);

// Searches the runtime library the plugin runs with, not whatever the process
// happens to have loaded under that name.
ExportedAppend lookUpExportedAppend() noexcept {
#ifdef _WIN32
  HMODULE runtime = GetModuleHandleW(L"onnxruntime.dll");
  if (!runtime) return nullptr;
  // Through the generic function type, which any function pointer may be cast to and from.
  return reinterpret_cast<ExportedAppend>(
      reinterpret_cast<void (*)()>(GetProcAddress(runtime, kExportedAppendName)));
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OrtGetApiBase), &info) == 0 || !info.dli_fname) return nullptr;
  void* runtime = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (!runtime) return nullptr;
  void* symbol = dlsym(runtime, kExportedAppendName);
  dlclose(runtime);  // only drops the reference dlopen added; the library stays loaded
  return reinterpret_cast<ExportedAppend>(symbol);
#endif
}

OrtStatus* appendThroughRuntime(OrtSessionOptions* options, int deviceId) {
  static const ExportedAppend exported = lookUpExportedAppend();
  if (exported) return exported(options, deviceId);
  OrtCUDAProviderOptions cudaOptions;
  cudaOptions.device_id = deviceId;
  return Ort::GetApi().SessionOptionsAppendExecutionProvider_CUDA(options, &cudaOptions);
}

}  // namespace

// Only the tests' flavour of this file lets the call be replaced; the shipped
// library calls the runtime directly.
#ifdef QUILLMERE_TEST_HOOKS
namespace {
std::atomic<CudaProviderAppend> currentAppend{&appendThroughRuntime};
}

OrtStatus* appendCudaProvider(OrtSessionOptions* options, int deviceId) {
  return currentAppend.load()(options, deviceId);
}

CudaProviderAppend setCudaProviderAppendForTesting(CudaProviderAppend append) noexcept {
  return currentAppend.exchange(append ? append : &appendThroughRuntime);
}
#else
OrtStatus* appendCudaProvider(OrtSessionOptions* options, int deviceId) {
  return appendThroughRuntime(options, deviceId);
}
#endif

}  // namespace Talvenor::OnnxRuntime::detail
