/*
 * Answers device queries by scanning one process-wide list in order of registration. Each access
 * to the list takes the same mutex, and results leave as copies, so callers hold nothing that a
 * later clearSimulatedDevices() could invalidate.
 */
#include <talvenor/ml/CudaDeviceManager.h>

#include <algorithm>

namespace Talvenor::ML {

CudaDeviceManager& CudaDeviceManager::instance() {
  static CudaDeviceManager manager;
  return manager;
}

std::optional<int> CudaDeviceManager::getCompatibleCudaDevice(std::optional<std::vector<std::string>> capabilities,
                                                              std::optional<std::vector<int>> deviceIds) const {
  std::lock_guard lock(m_mutex);
  for (auto const& d : m_devices) {
    // An absent list lets any device pass, while a present but empty list rejects them all. With
    // devices 0 and 1 and deviceIds {1}, device 0 is skipped and 1 is returned.
    if (capabilities && std::find(capabilities->begin(), capabilities->end(), d.computeCapability) == capabilities->end())
      continue;
    if (deviceIds && std::find(deviceIds->begin(), deviceIds->end(), d.id) == deviceIds->end()) continue;
    return d.id;
  }
  return std::nullopt;
}

std::optional<CudaDeviceInfo> CudaDeviceManager::find(int id) const {
  // Takes the non-recursive mutex itself, so callers must not already hold it.
  std::lock_guard lock(m_mutex);
  for (auto const& d : m_devices)
    if (d.id == id) return d;
  return std::nullopt;
}

bool CudaDeviceManager::supportsFP16(int id) const {
  auto d = find(id);
  return d && d->fp16;
}

bool CudaDeviceManager::supportsBFloat16(int id) const {
  auto d = find(id);
  return d && d->bf16;
}

void CudaDeviceManager::addSimulatedDevice(CudaDeviceInfo device) {
  std::lock_guard lock(m_mutex);
  m_devices.push_back(std::move(device));
}

void CudaDeviceManager::clearSimulatedDevices() {
  std::lock_guard lock(m_mutex);
  m_devices.clear();
}

std::vector<CudaDeviceInfo> CudaDeviceManager::devices() const {
  std::lock_guard lock(m_mutex);
  return m_devices;
}

}  // namespace Talvenor::ML
