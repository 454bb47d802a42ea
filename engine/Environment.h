#pragma once

// The runtime environment that all engines of the process share, and the bridge
// through which the runtime's own log messages reach the host logger. Internal to
// the engine.

#include <onnxruntime_cxx_api.h>

#include <memory>

namespace Talvenor::OnnxRuntime::detail {

/// The shared environment, never empty. Created at WARNING when no engine holds
/// one; a verbose caller raises it to INFO, and nothing lowers it again while it
/// lives. Runtime failures arrive as Ort::Exception.
std::shared_ptr<Ort::Env> acquireOrtEnvironment(bool verbose);

/// Writes the runtime's message, cleansed, as a host record of the category
/// "OnnxEngine.onnxruntime". Called by the runtime from any of its threads;
/// throws nothing.
void ORT_API_CALL ortLoggingCallback(void* param, OrtLoggingLevel severity, const char* category, const char* logId,
                                     const char* codeLocation, const char* message) noexcept;

}  // namespace Talvenor::OnnxRuntime::detail
