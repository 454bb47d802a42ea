#pragma once

// Appending the CUDA execution provider to session options. The runtime's own
// entry point for it is not exported by every build of the runtime, so it is
// found at run time; this is also the one seam through which tests replace the
// call on a machine without a GPU.

#include <onnxruntime_cxx_api.h>

namespace Talvenor::OnnxRuntime::detail {

/// Appends the provider for the device id to the options: null on success, else
/// a status that the caller owns.
using CudaProviderAppend = OrtStatus* (*)(OrtSessionOptions* options, int deviceId);

/// The runtime library's CUDA entry point when it exports one, else the API
/// table's CUDA append for the same device.
OrtStatus* appendCudaProvider(OrtSessionOptions* options, int deviceId);

/// Makes appendCudaProvider call append instead (null restores the runtime's own)
/// and returns the one it called before. Defined in the tests' build only.
CudaProviderAppend setCudaProviderAppendForTesting(CudaProviderAppend append) noexcept;

}  // namespace Talvenor::OnnxRuntime::detail
