#pragma once

#include <talvenor/TalvenorExport.h>

#include <string>
#include <vector>

namespace Talvenor {

namespace Utils {

/// Base that forbids copying its derived classes.
class NotCopyable {
 protected:
  NotCopyable() = default;
  ~NotCopyable() = default;

 public:
  NotCopyable(NotCopyable const&) = delete;
  NotCopyable& operator=(NotCopyable const&) = delete;
};

}  // namespace Utils

/// Root interface of every plugin object a host creates.
class TALVENOR_API PluginBase : Utils::NotCopyable {
 public:
  PluginBase();
  virtual ~PluginBase();
  virtual std::string vendor() = 0;
  virtual std::string description() = 0;
  /// Ids of the plugins this one needs loaded first.
  virtual std::vector<std::string> dependencies() const;
  /// Called by the host once after creation; 0 means success.
  virtual int init() = 0;
};

/// A library's static registration with the host: lists the plugin's id for as long
/// as the library is loaded.
class TALVENOR_API PluginAutoRegistrationGuard : Utils::NotCopyable {
 public:
  using PluginIdFunction = const char* (*)();
  explicit PluginAutoRegistrationGuard(PluginIdFunction pluginId);
  ~PluginAutoRegistrationGuard();

 private:
  PluginIdFunction m_pluginId;
};

namespace PluginRegistry {
/// Ids of the loaded libraries whose guard is alive, in order of loading (one entry per guard).
TALVENOR_API std::vector<std::string> registeredPluginIds();
}  // namespace PluginRegistry

}  // namespace Talvenor
