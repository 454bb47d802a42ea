#include <talvenor/core/Resource.h>

#include <algorithm>
#include <iterator>

namespace Talvenor {

std::string ByteBufferView::toString() const {
  return m_size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(m_data), m_size);
}

ByteBuffer::ByteBuffer(std::shared_ptr<const std::vector<std::uint8_t>> bytes)
    : ByteBufferView(bytes ? bytes->data() : nullptr, bytes ? bytes->size() : 0), m_bytes(std::move(bytes)) {}

namespace Resource {

Repository::~Repository() = default;

MemoryRepository::MemoryRepository(std::string name) : m_name(std::move(name)) {}

bool MemoryRepository::contains(std::string_view const& path) const {
  std::lock_guard lock(m_mutex);
  return m_entries.find(path) != m_entries.end();
}

std::optional<ByteBuffer> MemoryRepository::read(std::string_view const& path) const {
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find(path);
  if (it == m_entries.end()) return std::nullopt;
  return ByteBuffer(it->second);
}

void MemoryRepository::add(std::string path, std::vector<std::uint8_t> bytes) {
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  std::lock_guard lock(m_mutex);
  m_entries[std::move(path)] = std::move(shared);
}

void MemoryRepository::add(std::string path, std::string_view bytes) {
  add(std::move(path), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void MemoryRepository::remove(std::string_view path) {
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find(path);
  if (it != m_entries.end()) m_entries.erase(it);
}

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<Repository>> repositories;
  // Unregistered repositories are kept, never located again: locate() hands out
  // plain pointers that a reader may still hold when another thread unregisters.
  std::vector<std::shared_ptr<Repository>> retired;
};

// Never destroyed: a repository's type may live in a library that is unloaded
// before the process exits, and its destructor must not run then. This also
// keeps the registry usable from other libraries' static destructors.
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

}  // namespace

Repository const* locate(std::string_view const& repository, std::string_view const& path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto const& repo : r.repositories) {
    if (!repository.empty() && repo->name() != repository) continue;
    if (repo->contains(path)) return repo.get();
  }
  return nullptr;
}

void registerRepository(std::shared_ptr<Repository> repository) {
  if (!repository) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.repositories.push_back(std::move(repository));
}

void unregisterRepository(Repository const* repository) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto held = std::stable_partition(r.repositories.begin(), r.repositories.end(),
                                    [&](auto const& repo) { return repo.get() != repository; });
  // Appended without a search: one registered twice is merely retired twice.
  std::move(held, r.repositories.end(), std::back_inserter(r.retired));
  r.repositories.erase(held, r.repositories.end());
}

}  // namespace Resource
}  // namespace Talvenor
