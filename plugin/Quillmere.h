#pragma once

// The plugin object a host creates through talvenorCreatePlugin, and the
// library's exported entry points.

#include <quillmere/QuillmereExport.h>

#include <talvenor/image/TalvenorLibPlugin.h>

#include <string>

namespace Talvenor::OnnxRuntime {

/// Adds the "onnx" engine to the host. Creating it registers nothing; init() does.
class Quillmere : public TalvenorLibPlugin {
 public:
  ~Quillmere() override;
  std::string vendor() override;
  std::string description() override;
  /// Installs the process locale, warns when no CUDA device fits, registers
  /// "onnx" with the host's engine factory and logs the runtime's version and
  /// providers. Returns 0; failures leave it as exceptions.
  int init() override;
};

}  // namespace Talvenor::OnnxRuntime

extern "C" {
/// The compatibility string the host checks before using the library.
QUILLMERE_EXPORT extern const char* talvenorPluginDescriptor;
/// "Talvenor.OnnxRuntime".
QUILLMERE_EXPORT const char* talvenorPluginId();
/// A new plugin object, owned by the caller and destroyed through its virtual destructor.
QUILLMERE_EXPORT Talvenor::PluginBase* talvenorCreatePlugin();
}
