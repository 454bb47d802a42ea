#pragma once

// Which CUDA devices the engine runs on; the plugin's init warns by the same list.

#include <string>
#include <vector>

namespace Talvenor::OnnxRuntime {

/// CUDA compute capabilities the plugin supports, in order of preference.
inline const std::vector<std::string> compatibleComputeCapabilities{"7.5", "8.6", "8.9", "12.0"};

}  // namespace Talvenor::OnnxRuntime
