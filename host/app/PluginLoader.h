#pragma once

// Loads a plugin library the way a host does: by path, at run time.

#include <string>

namespace TalvenorRun {

/// A loaded library. It stays loaded for the rest of the process: the host's
/// engine factory keeps creators whose code lives in it.
class PluginLibrary {
 public:
  /// Throws std::runtime_error with the loader's reason when the library cannot be loaded.
  explicit PluginLibrary(std::string const& path);
  /// The address of an exported symbol, or null.
  void* symbol(const char* name) const;

 private:
  void* m_handle = nullptr;
};

/// The default plugin beside this program.
std::string defaultPluginPath(const char* argv0);

}  // namespace TalvenorRun
