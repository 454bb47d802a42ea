#include "engine/Environment.h"

#include "conversion/OnnxUtils.h"
#include "engine/LogRecord.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

// Environments whose runtime release has not yet returned. The last reference
// may go on any thread, without the cache's mutex, and the runtime refuses to
// create an environment while the previous one is still being torn down.
std::atomic<int> environmentsAlive{0};

struct ReleaseEnvironment {
  void operator()(Ort::Env* env) const noexcept {
    delete env;
    environmentsAlive.fetch_sub(1, std::memory_order_release);
  }
};

}  // namespace

std::shared_ptr<Ort::Env> acquireOrtEnvironment(bool verbose) {
  // The cache holds no strong reference: the environment lives exactly as long
  // as some engine holds it, and the next engine after that starts afresh.
  static std::mutex mutex;
  static std::weak_ptr<Ort::Env> shared;

  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<Ort::Env> env = shared.lock();
  if (!env) {
    // Only a release that another thread has begun can be in progress here.
    while (environmentsAlive.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    auto created = std::make_unique<Ort::Env>(ORT_LOGGING_LEVEL_WARNING, "", &ortLoggingCallback, nullptr);
    environmentsAlive.fetch_add(1, std::memory_order_relaxed);
    env = std::shared_ptr<Ort::Env>(created.release(), ReleaseEnvironment{});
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
