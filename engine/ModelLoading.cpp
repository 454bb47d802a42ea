// Model loading: the GPU is tried first, the CPU is the fallback, and the
// engine's session is replaced only by one that was created.

#include "engine/OnnxEngine.h"

#include "conversion/OnnxUtils.h"
#include "engine/CudaProvider.h"
#include "engine/Environment.h"
#include "engine/LogRecord.h"

#include <talvenor/core/Filesystem.h>
#include <talvenor/core/Platform.h>
#include <talvenor/core/Resource.h>

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace Talvenor::OnnxRuntime {

namespace {

constexpr const char* kCategory = "OnnxEngine";

using SessionFactory =
    std::function<std::unique_ptr<Ort::Session>(Ort::Env&, std::string const&, Ort::SessionOptions const&)>;

Ort::SessionOptions defaultSessionOptions() {
  Ort::SessionOptions options;
  options.SetGraphOptimizationLevel(ORT_ENABLE_BASIC);
  return options;
}

// The runtime reads the file itself.
std::unique_ptr<Ort::Session> createSessionFromFile(Ort::Env& env, std::string const& path,
                                                    Ort::SessionOptions const& options) {
#ifdef _WIN32
  const std::wstring widePath = Platform::widen(path.c_str(), static_cast<std::int64_t>(path.size()));
  return std::make_unique<Ort::Session>(env, widePath.c_str(), options);
#else
  return std::make_unique<Ort::Session>(env, path.c_str(), options);
#endif
}

void logMissingResource(std::string const& path) {
  QUILLMERE_LOG(Log::Level::Error, kCategory, fmt::format("Failed to load file/resource {}", path));
}

// Null, after an error record, when no repository yields the resource.
std::unique_ptr<Ort::Session> createSessionFromResource(Ort::Env& env, std::string const& path,
                                                        Ort::SessionOptions const& options) {
  Resource::Repository const* repository = Resource::locate(std::string_view(), path);
  if (!repository) {
    logMissingResource(path);
    return nullptr;
  }
  QUILLMERE_LOG(Log::Level::Debug, kCategory, "Loading model from resource: " << path);
  const std::optional<ByteBuffer> buffer = repository->read(path);
  if (!buffer) {
    logMissingResource(path);
    return nullptr;
  }
  // The runtime needs one contiguous copy only until the session exists.
  const std::string bytes = buffer->toString();
  return std::make_unique<Ort::Session>(env, bytes.data(), bytes.size(), options);
}

}  // namespace

namespace detail {

struct ModelLoading {
  // Once cleared, the engine stays on the CPU for the rest of its life.
  static void clearCudaState(OnnxEngine& engine) noexcept {
    engine.cudaAvailable = false;
    engine.cudaDeviceFound = false;
    engine.cudaDevice.reset();
  }

  struct CreatedSession {
    std::unique_ptr<Ort::Session> session;
    std::optional<int> cudaDevice;  // empty for a CPU session
  };

  // No session when neither attempt gives one; may put fresh default options in
  // place of the load's options.
  static CreatedSession createSession(OnnxEngine& engine, Ort::SessionOptions& options) {
    // Chosen once, so both attempts read the model from the same place.
    const SessionFactory factory = Filesystem::File(engine.p_modelFile).exists()
                                       ? SessionFactory(&createSessionFromFile)
                                       : SessionFactory(&createSessionFromResource);

    if (!engine.p_forceCPU && engine.cudaDeviceFound) {
      try {
        QUILLMERE_LOG(Log::Level::Debug, kCategory, "Creating a GPU ONNX session...");
        // A resource that cannot be found gets no CPU attempt either.
        return {factory(*engine.env, engine.p_modelFile, options), engine.cudaDevice};
      } catch (Ort::Exception const& e) {
        QUILLMERE_LOG(Log::Level::Error, kCategory,
                      "Creating GPU session failed with error: " << OnnxUtils::cleanseErrorMessage(e.what()));
        QUILLMERE_LOG(Log::Level::Error, kCategory, "Falling back to CPU session.");
        clearCudaState(engine);
      }
    }

    try {
      // Forced onto the CPU, the options never received a provider.
      if (!engine.p_forceCPU) options = defaultSessionOptions();
      QUILLMERE_LOG(Log::Level::Debug, kCategory, "Creating a CPU ONNX session...");
      return {factory(*engine.env, engine.p_modelFile, options), std::nullopt};
    } catch (Ort::Exception const& e) {
      QUILLMERE_LOG(Log::Level::Error, kCategory,
                    "Creating CPU session failed with error: " << OnnxUtils::cleanseErrorMessage(e.what()));
      return {};
    }
  }
};

}  // namespace detail

bool OnnxEngine::loadModel() {
  QUILLMERE_LOG(Log::Level::Debug, kCategory, "Onnx loading: " << p_modelFile);
  env = detail::acquireOrtEnvironment(p_verbose);

  Ort::SessionOptions options = defaultSessionOptions();
  if (!p_forceCPU && cudaDevice) {
    // A separate object, so a refused provider leaves the default options clean.
    Ort::SessionOptions cudaOptions = defaultSessionOptions();
    if (OrtStatus* refused = detail::appendCudaProvider(cudaOptions, *cudaDevice)) {
      const Ort::Status status(refused);
      const std::string message = status.GetErrorMessage();
      const int code = static_cast<int>(status.GetErrorCode());
      QUILLMERE_LOG(Log::Level::Error, kCategory,
                    fmt::format("Error setting Cuda Provider: {} {}", code, OnnxUtils::cleanseErrorMessage(message)));
      detail::ModelLoading::clearCudaState(*this);
    } else {
      options = std::move(cudaOptions);
    }
  }

  detail::ModelLoading::CreatedSession created = detail::ModelLoading::createSession(*this, options);
  if (!created.session) return false;
  session = std::move(created.session);  // the previous session is released here
  sessionCudaDevice = created.cudaDevice;
  QUILLMERE_LOG(Log::Level::Debug, kCategory, "ONNX session has been created");
  return true;
}

}  // namespace Talvenor::OnnxRuntime
