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

struct CreatedSession {
  std::unique_ptr<Ort::Session> session;
  std::optional<int> cudaDevice;  // empty for a CPU session
};

// What one load asks for: the GPU is tried when a device is given.
struct SessionRequest {
  Ort::Env& env;
  std::string const& modelFile;
  bool forceCPU;
  std::optional<int> gpuDevice;
};

// No session when neither attempt gives one; may put fresh default options in
// place of the load's options. A failed GPU attempt calls onGpuFailure before
// the CPU is tried.
CreatedSession createSession(SessionRequest const& request, Ort::SessionOptions& options,
                             std::function<void()> const& onGpuFailure) {
  // Chosen once, so both attempts read the model from the same place.
  const SessionFactory factory = Filesystem::File(request.modelFile).exists()
                                     ? SessionFactory(&createSessionFromFile)
                                     : SessionFactory(&createSessionFromResource);

  if (request.gpuDevice) {
    try {
      QUILLMERE_LOG(Log::Level::Debug, kCategory, "Creating a GPU ONNX session...");
      // A resource that cannot be found gets no CPU attempt either.
      return {factory(request.env, request.modelFile, options), request.gpuDevice};
    } catch (Ort::Exception const& e) {
      QUILLMERE_LOG(Log::Level::Error, kCategory,
                    "Creating GPU session failed with error: " << OnnxUtils::cleanseErrorMessage(e.what()));
      QUILLMERE_LOG(Log::Level::Error, kCategory, "Falling back to CPU session.");
      onGpuFailure();
    }
  }

  try {
    // Forced onto the CPU, the options never received a provider.
    if (!request.forceCPU) options = defaultSessionOptions();
    QUILLMERE_LOG(Log::Level::Debug, kCategory, "Creating a CPU ONNX session...");
    return {factory(request.env, request.modelFile, options), std::nullopt};
  } catch (Ort::Exception const& e) {
    QUILLMERE_LOG(Log::Level::Error, kCategory,
                  "Creating CPU session failed with error: " << OnnxUtils::cleanseErrorMessage(e.what()));
    return {};
  }
}

}  // namespace

bool OnnxEngine::loadModel() {
  QUILLMERE_LOG(Log::Level::Debug, kCategory, "Onnx loading: " << p_modelFile);
  env = detail::acquireOrtEnvironment(p_verbose);

  // Once cleared, the engine stays on the CPU for the rest of its life.
  const auto clearCudaState = [this]() noexcept {
    cudaAvailable = false;
    cudaDeviceFound = false;
    cudaDevice.reset();
  };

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
      clearCudaState();
    } else {
      options = std::move(cudaOptions);
    }
  }

  const std::optional<int> gpuDevice = !p_forceCPU && cudaDeviceFound ? cudaDevice : std::nullopt;
  CreatedSession created = createSession({*env, p_modelFile, p_forceCPU, gpuDevice}, options, clearCudaState);
  if (!created.session) return false;
  session = std::move(created.session);  // the previous session is released here
  sessionCudaDevice = created.cudaDevice;
  QUILLMERE_LOG(Log::Level::Debug, kCategory, "ONNX session has been created");
  return true;
}

}  // namespace Talvenor::OnnxRuntime
