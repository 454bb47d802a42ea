/*
 * Connects the ONNX Runtime engine to the host. init() puts the runtime API check first, so a
 * failure there leaves the process locale and the engine factory untouched.
 */
#include "plugin/Quillmere.h"

#include "conversion/OnnxUtils.h"
#include "conversion/OrtApi.h"
#include "engine/ComputeCapabilities.h"
#include "engine/LogRecord.h"
#include "engine/OnnxEngine.h"

#include <talvenor/ml/CudaDeviceManager.h>
#include <talvenor/ml/Factory.h>

#include <boost/filesystem/path.hpp>
#include <boost/locale/generator.hpp>

#include <onnxruntime_cxx_api.h>

#include <locale>

namespace Talvenor::OnnxRuntime {

namespace {
constexpr const char* kCategory = "Quillmere";
}

Quillmere::~Quillmere() = default;

std::string Quillmere::vendor() { return "Quillmere"; }

std::string Quillmere::description() { return "Plugin for inference with the ONNX Runtime engine."; }

int Quillmere::init() {
  detail::requireOrtApi();
  {
    boost::locale::generator generator;
    // This changes the locale of the whole process, host included: streams created later start
    // with it.
    std::locale::global(generator.generate(""));
  }
  // Boost paths convert between narrow and wide text with a locale of their own. std::locale()
  // copies the current global one, so this must follow the change above.
  boost::filesystem::path::imbue(std::locale());

  QUILLMERE_LOG(Log::Level::Debug, kCategory, "Initializing Quillmere...");

  const std::optional<std::vector<std::string>> capabilities = compatibleComputeCapabilities;
  // A missing device only causes a warning; the engine is registered all the same.
  if (!ML::CudaDeviceManager::instance().getCompatibleCudaDevice(capabilities, std::nullopt))
    QUILLMERE_LOG(Log::Level::Warning, kCategory,
                  "Quillmere has been built with CUDA support but no compatible device is available. Please make "
                  "sure GPU and driver are compatible with the Engine.");

  ML::getCppEngineFactory()->registerEngineType<OnnxEngine>("onnx");

  // Asked of the loaded library, so the log shows the version that runs, not the one of the
  // headers.
  const std::string version = OrtGetApiBase()->GetVersionString();
  // The provider list is queried only when the record is kept.
  QUILLMERE_LOG(Log::Level::Info, kCategory,
                "Version " << version << " - Available providers: "
                           << OnnxUtils::joinStrings(Ort::GetAvailableProviders(), ", "));
  return 0;
}

}  // namespace Talvenor::OnnxRuntime
