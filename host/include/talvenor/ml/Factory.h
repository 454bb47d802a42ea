#pragma once

#include <talvenor/TalvenorExport.h>
#include <talvenor/core/Log.h>
#include <talvenor/core/Properties.h>

#include <exception>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <unordered_map>

#if defined(__GNUG__)
#include <cxxabi.h>
#include <cstdlib>
#endif

namespace Talvenor::ML {

class Engine;

namespace detail {

template <typename Base, typename... Args>
class Creator {
 public:
  virtual ~Creator() = default;
  virtual std::unique_ptr<Base> create(Args... args) = 0;
};

template <typename T, typename Base, typename... Args>
class CreatorImpl : public Creator<Base, Args...> {
 public:
  explicit CreatorImpl(std::function<std::unique_ptr<T>(Args...)> make) : m_make(std::move(make)) {}
  std::unique_ptr<Base> create(Args... args) override { return m_make(args...); }

 private:
  std::function<std::unique_ptr<T>(Args...)> m_make;
};

/// The run-time type name of T in the compiler's readable form.
template <typename T>
std::string typeName() {
  const char* raw = typeid(T).name();
#if defined(__GNUG__)
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
  if (status == 0 && demangled) return demangled.get();
#endif
  return raw;
}

inline bool factoryLogAccepted(Log::Level level) {
  return Log::g_globalLevel <= static_cast<int>(level) && Log::isAccepted(level, "ML.Factory");
}

}  // namespace detail

/// Creates objects derived from Base by registered type name.
template <typename Base, typename... Args>
class Factory {
 public:
  using CreatorType = detail::Creator<Base, Args...>;

  Factory() = default;
  Factory(Factory const&) = delete;
  Factory& operator=(Factory const&) = delete;
  ~Factory() {
    for (auto& entry : m_creators) delete entry.second;
  }

  /// Registers T under name. A name already present keeps its creator unless
  /// m_allowReRegistration is set, in which case the old creator is destroyed.
  template <typename T>
  void registerEngineType(std::string const& name);

  /// A new object of the type registered under name; null when the name is
  /// unknown or the creator gives no object.
  std::unique_ptr<Base> create(std::string const& name, Args... args) const {
    auto it = m_creators.find(name);
    if (it == m_creators.end() || !it->second) return nullptr;
    return it->second->create(args...);
  }

  bool isRegistered(std::string const& name) const { return m_creators.count(name) != 0; }

  std::unordered_map<std::string, CreatorType*> m_creators;
  bool m_allowReRegistration = false;
};

template <typename Base, typename... Args>
template <typename T>
void Factory<Base, Args...>::registerEngineType(std::string const& name) {
  auto it = m_creators.find(name);
  if (it != m_creators.end()) {
    if (!m_allowReRegistration) {
      if (detail::factoryLogAccepted(Log::Level::Warning))
        Log::log(Log::Level::Warning, "ML.Factory", "Skipping type registration: '" + name + "' is already registered",
                 "", -1);
      return;
    }
    if (detail::factoryLogAccepted(Log::Level::Warning))
      Log::log(Log::Level::Warning, "ML.Factory", "Re-registration: '" + name + "' is already registered", "", -1);
    delete it->second;
    it->second = nullptr;
  }

  // Stateless: every creator holds its own copy.
  struct CreateEngine {
    std::unique_ptr<T> operator()(Args... args) const {
      std::unique_ptr<T> result;
      try {
        result = std::make_unique<T>(args...);
      } catch (std::exception const& e) {
        if (detail::factoryLogAccepted(Log::Level::Error)) {
          std::ostringstream text;
          text << "Failed to create " << detail::typeName<T>() << " (" << e.what() << ")";
          Log::log(Log::Level::Error, "ML.Factory", text.str(), "", -1);
        }
      } catch (...) {
        if (detail::factoryLogAccepted(Log::Level::Error))
          Log::log(Log::Level::Error, "ML.Factory", "Failed to create " + detail::typeName<T>(), "", -1);
      }
      return result;
    }
  };
  m_creators[name] = new detail::CreatorImpl<T, Base, Args...>(CreateEngine{});
}

using EngineFactory = Factory<Engine, Properties const&>;

/// The process's engine factory; never null.
TALVENOR_API EngineFactory* getCppEngineFactory();

}  // namespace Talvenor::ML
