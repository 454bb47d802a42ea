/*
 * Implements the plugin base classes and a process-wide list of registration guards. Each guard
 * enters its address and plugin id when constructed and removes them when destroyed, so
 * registeredPluginIds() reports the guards alive at that moment. One mutex covers every access to
 * the list.
 */
#include <talvenor/core/Plugin.h>
#include <talvenor/image/TalvenorLibPlugin.h>

#include <algorithm>
#include <mutex>

namespace Talvenor {

PluginBase::PluginBase() = default;
PluginBase::~PluginBase() = default;
std::vector<std::string> PluginBase::dependencies() const { return {}; }

TalvenorLibPlugin::TalvenorLibPlugin() = default;
TalvenorLibPlugin::~TalvenorLibPlugin() = default;
// Only the address is kept, so the controller must outlive its use here.
void TalvenorLibPlugin::setApplicationController(ApplicationController& controller) { m_controller = &controller; }

namespace {

struct GuardRegistry {
  std::mutex mutex;
  std::vector<std::pair<PluginAutoRegistrationGuard const*, std::string>> entries;
};

GuardRegistry& guardRegistry() {
  // Never destroyed: guards of other libraries may outlive this library's statics.
  static auto* r = new GuardRegistry;
  return *r;
}

}  // namespace

PluginAutoRegistrationGuard::PluginAutoRegistrationGuard(PluginIdFunction pluginId) : m_pluginId(pluginId) {
  // Called before the mutex is taken, so the callback may itself use the registry. A null callback
  // or id is entered as an empty string.
  const char* id = m_pluginId ? m_pluginId() : nullptr;
  GuardRegistry& r = guardRegistry();
  std::lock_guard lock(r.mutex);
  r.entries.emplace_back(this, id ? id : "");
}

PluginAutoRegistrationGuard::~PluginAutoRegistrationGuard() {
  GuardRegistry& r = guardRegistry();
  std::lock_guard lock(r.mutex);
  // Matched by address, not id, so another guard with the same id keeps its entry.
  r.entries.erase(std::remove_if(r.entries.begin(), r.entries.end(), [&](auto const& e) { return e.first == this; }),
                  r.entries.end());
}

std::vector<std::string> PluginRegistry::registeredPluginIds() {
  GuardRegistry& r = guardRegistry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> ids;
  for (auto const& e : r.entries) ids.push_back(e.second);
  return ids;
}

}  // namespace Talvenor
