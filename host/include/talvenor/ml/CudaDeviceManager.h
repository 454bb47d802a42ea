#pragma once

#include <talvenor/TalvenorExport.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Talvenor::ML {

struct CudaDeviceInfo {
  int id = 0;
  std::string computeCapability;  ///< such as "8.6"
  bool fp16 = false;
  bool bf16 = false;
};

/// The process's registry of CUDA devices. This build probes no hardware; hosts and
/// tests register simulated devices.
class TALVENOR_API CudaDeviceManager {
 public:
  static CudaDeviceManager& instance();

  /// The first device whose capability is listed (any, when no list is given) and
  /// whose id is listed (any, when no list is given).
  std::optional<int> getCompatibleCudaDevice(std::optional<std::vector<std::string>> capabilities,
                                             std::optional<std::vector<int>> deviceIds) const;
  /// False for unknown ids.
  bool supportsFP16(int id) const;
  bool supportsBFloat16(int id) const;

  void addSimulatedDevice(CudaDeviceInfo device);
  void clearSimulatedDevices();
  std::vector<CudaDeviceInfo> devices() const;

 private:
  CudaDeviceManager() = default;
  std::optional<CudaDeviceInfo> find(int id) const;

  mutable std::mutex m_mutex;
  std::vector<CudaDeviceInfo> m_devices;
};

}  // namespace Talvenor::ML
