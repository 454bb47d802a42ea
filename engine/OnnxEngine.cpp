#include "engine/OnnxEngine.h"

#include "conversion/OrtApi.h"
#include "engine/ComputeCapabilities.h"
#include "engine/LogRecord.h"

#include <talvenor/ml/CudaDeviceManager.h>

#include <stdexcept>

namespace Talvenor::OnnxRuntime {

namespace {

constexpr const char* kCategory = "OnnxEngine";

}  // namespace

OnnxEngine::OnnxEngine(Properties const& properties) : ML::Engine("onnx") {
  // Built directly, without the plugin's init, the engine checks the runtime itself.
  detail::requireOrtApi();
  // Non-virtual on purpose: the engine's own init is the base's. Until it has
  // returned the CUDA state stays cleared, so a reload it triggers runs on the CPU.
  Engine::init(properties);
  cudaAvailable = true;

  const std::optional<int> device =
      ML::CudaDeviceManager::instance().getCompatibleCudaDevice(compatibleComputeCapabilities, std::nullopt);
  if (device) {
    QUILLMERE_LOG(Log::Level::Info, kCategory, "Using CUDA device " << std::to_string(*device));
    cudaDeviceFound = true;
    cudaDevice = device;
  }

  if (!loadModel()) throw std::runtime_error("Could not initialize model");
  QUILLMERE_LOG(Log::Level::Info, kCategory, "Created ONNX model from file " << p_modelFile);
}

// The members go in reverse order of declaration: the session before the
// environment it was created in.
OnnxEngine::~OnnxEngine() = default;

std::vector<ML::ExecutionProvider> OnnxEngine::availableProviders() const {
  std::vector<ML::ExecutionProvider> providers{ML::ExecutionProvider::CPU};
  if (cudaAvailable && cudaDeviceFound) providers.push_back(ML::ExecutionProvider::CUDA);
  return providers;
}

std::optional<ML::ExecutionProvider> OnnxEngine::provider() const {
  if (p_forceCPU) return ML::ExecutionProvider::CPU;
  if (cudaAvailable && cudaDeviceFound) return ML::ExecutionProvider::CUDA;
  return ML::ExecutionProvider::CPU;
}

// A failed reload keeps the previous session, so the engine goes on predicting.
void OnnxEngine::onModelFileChanged() { loadModel(); }

void OnnxEngine::onForceCPUChanged() { loadModel(); }

}  // namespace Talvenor::OnnxRuntime
