/*
 * Tests whether a UTF-8 path names a regular file, reporting an empty path or a failed query as
 * false.
 */
#include <talvenor/core/Filesystem.h>

#include <filesystem>
#include <system_error>

namespace Talvenor::Filesystem {

File::File(std::string const& path) : m_path(path) {}

bool File::exists() const {
  if (m_path.empty()) return false;
  // With an error code, a missing file or refused access does not throw.
  std::error_code ec;
#if defined(__cpp_char8_t)
  const std::filesystem::path p(reinterpret_cast<const char8_t*>(m_path.c_str()));
#else
  const std::filesystem::path p = std::filesystem::u8path(m_path);
#endif
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace Talvenor::Filesystem
