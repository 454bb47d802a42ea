#pragma once

#include <talvenor/TalvenorExport.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Talvenor {

/// A read-only view of bytes.
class TALVENOR_API ByteBufferView {
 public:
  ByteBufferView() = default;
  ByteBufferView(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

  const std::uint8_t* data() const noexcept { return m_data; }
  std::size_t size() const noexcept { return m_size; }
  /// A copy of the bytes.
  std::string toString() const;

 protected:
  const std::uint8_t* m_data = nullptr;
  std::size_t m_size = 0;
};

/// Bytes that the buffer shares ownership of, so copies stay valid.
class TALVENOR_API ByteBuffer : public ByteBufferView {
 public:
  explicit ByteBuffer(std::shared_ptr<const std::vector<std::uint8_t>> bytes);

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> m_bytes;
};

namespace Resource {

/// A named source of resources, such as an archive compiled into the host.
class TALVENOR_API Repository {
 public:
  virtual ~Repository();
  /// The repository's name; locate() with this name searches it alone.
  virtual std::string_view name() const = 0;
  virtual bool contains(std::string_view const& path) const = 0;
  /// The resource's bytes, or nothing when it cannot be read.
  virtual std::optional<ByteBuffer> read(std::string_view const& path) const = 0;
};

/// A repository of byte buffers registered at run time.
class TALVENOR_API MemoryRepository : public Repository {
 public:
  explicit MemoryRepository(std::string name);
  std::string_view name() const override { return m_name; }
  bool contains(std::string_view const& path) const override;
  std::optional<ByteBuffer> read(std::string_view const& path) const override;

  void add(std::string path, std::vector<std::uint8_t> bytes);
  void add(std::string path, std::string_view bytes);
  void remove(std::string_view path);

 private:
  std::string m_name;
  mutable std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>, std::less<>> m_entries;
};

/// The first registered repository holding path, searching only the repository of
/// that name unless repository is empty; null when none holds it. Not owned, but
/// valid until the process ends, also after the repository is unregistered.
TALVENOR_API Repository const* locate(std::string_view const& repository, std::string_view const& path);

/// Repositories are searched in the order of registration. The registry is never
/// destroyed: a repository still registered at exit is not destroyed either.
TALVENOR_API void registerRepository(std::shared_ptr<Repository> repository);
/// The repository is no longer located, but stays allocated until the process
/// ends: the registry keeps it and never destroys it, not even at exit, so its
/// type's library may be unloaded first.
TALVENOR_API void unregisterRepository(Repository const* repository);

}  // namespace Resource
}  // namespace Talvenor
