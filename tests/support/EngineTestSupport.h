#pragma once

// Helpers shared by the engine's tests: engine settings, an engine whose reload
// result can be read, real runtime calls behind the CUDA seam, and a fixture that
// leaves the process's devices and seam as it found them.

#include "support/TestSupport.h"

#include "engine/CudaProvider.h"
#include "engine/OnnxEngine.h"

#include <talvenor/core/Properties.h>
#include <talvenor/ml/CudaDeviceManager.h>

#include <string>

namespace QuillmereTest {

inline Talvenor::Properties engineSettings(std::string const& model, bool forceCPU = false, bool verbose = false) {
  using Talvenor::ML::EngineConfiguration;
  Talvenor::Properties p;
  p.setParam(EngineConfiguration::modelFileKey, model);
  p.setParam(EngineConfiguration::forceCPUKey, forceCPU);
  p.setParam(EngineConfiguration::verboseKey, verbose);
  return p;
}

/// An engine whose model loads can be run directly, to read their result.
class ReloadableEngine : public Talvenor::OnnxRuntime::OnnxEngine {
 public:
  using OnnxEngine::OnnxEngine;
  bool reload() { return loadModel(); }
  bool reload(std::string const& model) {
    p_modelFile = model;
    return loadModel();
  }
  void setForceCPU(bool forceCPU) { p_forceCPU = forceCPU; }
};

/// Appends the runtime's CPU provider, which succeeds everywhere: the GPU
/// attempt then runs as it would on a machine with a GPU.
OrtStatus* appendCpuInsteadOfCuda(OrtSessionOptions* options, int deviceId);

/// Appends the CPU provider and asks for a model in the runtime's own format,
/// so the GPU attempt fails on any ONNX model while the CPU attempt, with fresh
/// options, succeeds.
OrtStatus* appendOptionsThatFailSessions(OrtSessionOptions* options, int deviceId);

/// True when some word of the text still holds two or more path separators.
bool holdsDirectories(std::string const& text);

/// Records captured at trace level; simulated devices and the CUDA seam are
/// reset afterwards.
class EngineTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Talvenor::ML::CudaDeviceManager::instance().clearSimulatedDevices();
    Talvenor::OnnxRuntime::detail::setCudaProviderAppendForTesting(nullptr);
  }

  static void addDevice0() { Talvenor::ML::CudaDeviceManager::instance().addSimulatedDevice({0, "8.6", true, true}); }

  std::vector<LogCapture::Entry> engineRecords() const { return capture.entries("OnnxEngine"); }
  std::vector<LogCapture::Entry> runtimeRecords() const { return capture.entries("OnnxEngine.onnxruntime"); }

  LogCapture capture;
};

}  // namespace QuillmereTest
