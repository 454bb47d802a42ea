#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Talvenor {

/// A set of named values from which hosts configure objects.
class Properties {
 public:
  using Value = std::variant<bool, int, double, std::string, std::vector<std::string>>;

  void setParam(std::string const& name, Value value) { m_values[name] = std::move(value); }
  void setParam(std::string const& name, const char* value) { m_values[name] = std::string(value); }
  bool hasParam(std::string const& name) const { return m_values.count(name) != 0; }
  void removeParam(std::string const& name) { m_values.erase(name); }

  /// The value of name when it is present and of type T.
  template <typename T>
  std::optional<T> param(std::string const& name) const {
    auto it = m_values.find(name);
    if (it == m_values.end()) return std::nullopt;
    if (auto const* v = std::get_if<T>(&it->second)) return *v;
    return std::nullopt;
  }

  std::map<std::string, Value> const& values() const noexcept { return m_values; }

 private:
  std::map<std::string, Value> m_values;
};

}  // namespace Talvenor
