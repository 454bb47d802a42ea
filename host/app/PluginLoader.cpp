/*
 * Wraps the platform's loader calls behind one handle and works out where the default plugin lies.
 * A constructed PluginLibrary has a non-null handle, which symbol relies on.
 */
#include "PluginLoader.h"

#include <filesystem>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace TalvenorRun {

PluginLibrary::PluginLibrary(std::string const& path) {
#if defined(_WIN32)
  m_handle = ::LoadLibraryW(std::filesystem::u8path(path).wstring().c_str());
  if (!m_handle) throw std::runtime_error("cannot load plugin " + path + " (error " + std::to_string(::GetLastError()) + ")");
#else
  // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
  // keeps the plugin's symbols from serving libraries loaded later.
  m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_handle) {
    // Read once and kept, because dlerror clears its message when called.
    const char* reason = ::dlerror();
    throw std::runtime_error("cannot load plugin " + path + ": " + (reason ? reason : "unknown error"));
  }
#endif
}

void* PluginLibrary::symbol(const char* name) const {
#if defined(_WIN32)
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(m_handle), name));
#else
  return ::dlsym(m_handle, name);
#endif
}

std::string defaultPluginPath(const char* argv0) {
#if defined(_WIN32)
  const char* file = "quillmere.dll";
#elif defined(__APPLE__)
  const char* file = "libquillmere.dylib";
#else
  const char* file = "libquillmere.so";
#endif
  std::error_code ec;
  auto self = std::filesystem::canonical("/proc/self/exe", ec);
  // Where /proc/self/exe cannot be resolved, the path comes from argv0 instead.
  if (ec) self = std::filesystem::absolute(argv0 ? argv0 : ".", ec);
  return (self.parent_path() / file).string();
}

}  // namespace TalvenorRun
