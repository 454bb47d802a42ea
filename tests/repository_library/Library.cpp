// A library with a repository type of its own, as a plugin that ships its
// models as resources has: it registers one and unregisters it again, so the
// host's registry keeps an object whose code goes away with this library.

#include <talvenor/core/Resource.h>

#include <memory>

namespace {

class LibraryRepository : public Talvenor::Resource::Repository {
 public:
  std::string_view name() const override { return "library"; }
  bool contains(std::string_view const& path) const override { return path == "model.onnx"; }
  std::optional<Talvenor::ByteBuffer> read(std::string_view const&) const override { return std::nullopt; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) bool registerAndUnregisterRepository() {
  Talvenor::Resource::registerRepository(std::make_shared<LibraryRepository>());
  auto const* located = Talvenor::Resource::locate("library", "model.onnx");
  if (!located) return false;
  Talvenor::Resource::unregisterRepository(located);
  return Talvenor::Resource::locate("library", "model.onnx") == nullptr;
}
