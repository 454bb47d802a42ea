#pragma once

// The ONNX inference engine that the plugin registers as "onnx".

#include <quillmere/QuillmereExport.h>

#include <talvenor/core/Properties.h>
#include <talvenor/ml/DataItem.h>
#include <talvenor/ml/Engine.h>

#include <onnxruntime_cxx_api.h>

#include <memory>
#include <optional>
#include <vector>

namespace Talvenor::OnnxRuntime {

/// Runs an ONNX model through ONNX Runtime, on a compatible CUDA device unless the
/// CPU is forced or CUDA fails, else on the CPU.
class QUILLMERE_EXPORT OnnxEngine : public ML::Engine {
 public:
  /// Loads the model the properties name; throws std::runtime_error
  /// "Could not initialize model" when no session can be created.
  explicit OnnxEngine(Properties const& properties);
  ~OnnxEngine() override;
  OnnxEngine(OnnxEngine const&) = delete;
  OnnxEngine& operator=(OnnxEngine const&) = delete;

  /// The network's outputs as image sets modelled on the item's reference image set;
  /// an empty item, after one error record, on any failure.
  ML::DataItem predict(ML::DataItem const& item) override;
  std::vector<ML::ExecutionProvider> availableProviders() const override;
  std::optional<ML::ExecutionProvider> provider() const override;

 protected:
  void onModelFileChanged() override;
  void onForceCPUChanged() override;
  /// Installs a new session for the current settings; false, keeping the old
  /// session, when none can be created.
  bool loadModel();

 private:
  bool cudaAvailable = false;
  bool cudaDeviceFound = false;
  std::optional<int> cudaDevice;
  std::shared_ptr<Ort::Env> env;
  std::unique_ptr<Ort::Session> session;
  // The device the installed session runs on, empty for a CPU session. A failed
  // reload keeps the session but may change the CUDA state, so a run asks this.
  std::optional<int> sessionCudaDevice;
};

}  // namespace Talvenor::OnnxRuntime
