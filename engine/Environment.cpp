#include "engine/Environment.h"

#include "conversion/OnnxUtils.h"
#include "engine/LogRecord.h"

#include <mutex>
#include <optional>
#include <string>

namespace Talvenor::OnnxRuntime::detail {

namespace {

constexpr const char* kRuntimeCategory = "OnnxEngine.onnxruntime";

std::optional<Log::Level> hostLevel(OrtLoggingLevel severity) {
  switch (severity) {
    case ORT_LOGGING_LEVEL_VERBOSE: return Log::Level::Debug;
    case ORT_LOGGING_LEVEL_INFO: return Log::Level::Info;
    case ORT_LOGGING_LEVEL_WARNING: return Log::Level::Warning;
    case ORT_LOGGING_LEVEL_ERROR: return Log::Level::Error;
    case ORT_LOGGING_LEVEL_FATAL: return Log::Level::Error;
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<Ort::Env> acquireOrtEnvironment(bool verbose) {
  // The cache holds no strong reference: the environment lives exactly as long
  // as some engine holds it, and the next engine after that starts afresh.
  static std::mutex mutex;
  static std::weak_ptr<Ort::Env> shared;

  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<Ort::Env> env = shared.lock();
  if (!env) {
    env = std::make_shared<Ort::Env>(ORT_LOGGING_LEVEL_WARNING, "", &ortLoggingCallback, nullptr);
    shared = env;
  }
  if (verbose) env->UpdateEnvWithCustomLogLevel(ORT_LOGGING_LEVEL_INFO);
  return env;
}

void ORT_API_CALL ortLoggingCallback(void* /*param*/, OrtLoggingLevel severity, const char* /*category*/,
                                     const char* /*logId*/, const char* /*codeLocation*/,
                                     const char* message) noexcept {
  // Runtime messages may hold paths; they are cleansed even when the host then
  // drops the record. Nothing may escape into the runtime's threads.
  try {
    const std::string text = OnnxUtils::cleanseErrorMessage(message ? message : "");
    const std::optional<Log::Level> level = hostLevel(severity);
    if (!level) return;
    QUILLMERE_LOG(*level, kRuntimeCategory, text);
  } catch (...) {
  }
}

}  // namespace Talvenor::OnnxRuntime::detail
