#pragma once

#include <talvenor/TalvenorExport.h>

#include <string>

namespace Talvenor::Filesystem {

/// A file named by a UTF-8 path.
class TALVENOR_API File {
 public:
  explicit File(std::string const& path);
  /// True when a regular file exists at the path.
  bool exists() const;
  std::string const& path() const noexcept { return m_path; }

 private:
  std::string m_path;
};

}  // namespace Talvenor::Filesystem
