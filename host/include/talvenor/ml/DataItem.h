#pragma once

#include <talvenor/TalvenorExport.h>
#include <talvenor/image/SharedImageSet.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Talvenor::ML {

enum class ElementType : int {
  Image = 1,     ///< an ImageElement
  ImageSet = 2,  ///< any other SISBasedElement
  All = 5,       ///< every element, whatever its kind
};

/// One entry of a data item.
class TALVENOR_API DataElement {
 public:
  virtual ~DataElement();
  virtual ElementType type() const = 0;
};

/// An element that holds an image set.
class TALVENOR_API SISBasedElement : public DataElement {
 public:
  explicit SISBasedElement(std::shared_ptr<SharedImageSet> sis);
  ~SISBasedElement() override;
  ElementType type() const override { return ElementType::ImageSet; }
  std::shared_ptr<SharedImageSet> sis() const { return m_sis; }

 private:
  std::shared_ptr<SharedImageSet> m_sis;
};

/// An element that holds images.
class TALVENOR_API ImageElement : public SISBasedElement {
 public:
  using SISBasedElement::SISBasedElement;
  ~ImageElement() override;
  ElementType type() const override { return ElementType::Image; }
};

/// A map that keeps its keys in order of first insertion.
template <typename K, typename V>
class OrderedMap {
 public:
  using value_type = std::pair<K, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> entries) {
    for (auto const& e : entries) set(e.first, e.second);
  }

  /// Replaces the value of an existing key in place, or appends a new entry.
  void set(K key, V value) {
    auto it = findEntry(key);
    if (it != m_entries.end())
      it->second = std::move(value);
    else
      m_entries.emplace_back(std::move(key), std::move(value));
  }
  bool contains(K const& key) const { return findEntry(key) != m_entries.end(); }
  V const* find(K const& key) const {
    auto it = findEntry(key);
    return it == m_entries.end() ? nullptr : &it->second;
  }
  bool erase(K const& key) {
    auto it = findEntry(key);
    if (it == m_entries.end()) return false;
    m_entries.erase(it);
    return true;
  }

  std::size_t size() const noexcept { return m_entries.size(); }
  bool empty() const noexcept { return m_entries.empty(); }
  const_iterator begin() const noexcept { return m_entries.begin(); }
  const_iterator end() const noexcept { return m_entries.end(); }

 private:
  auto findEntry(K const& key) { return std::find_if(m_entries.begin(), m_entries.end(), [&](auto const& e) { return e.first == key; }); }
  auto findEntry(K const& key) const {
    return std::find_if(m_entries.begin(), m_entries.end(), [&](auto const& e) { return e.first == key; });
  }

  std::vector<value_type> m_entries;
};

/// Named elements in order: the input and the result of a prediction.
class TALVENOR_API DataItem {
 public:
  using Map = OrderedMap<std::string, std::shared_ptr<DataElement>>;

  explicit DataItem(Map elements = {});
  DataItem(DataItem const&);
  DataItem(DataItem&&) noexcept;
  DataItem& operator=(DataItem const&);
  DataItem& operator=(DataItem&&) noexcept;
  virtual ~DataItem();

  bool contains(std::string const& name) const;
  /// The element of that name, or null.
  DataElement const* get(std::string const& name) const;
  /// Stores the set as an ImageElement under name, replacing any element of that name.
  void set(std::string name, std::shared_ptr<SharedImageSet> sis);
  void set(std::string name, std::shared_ptr<DataElement> element);
  /// Names of the elements of that kind; ElementType::All gives every name.
  std::unordered_set<std::string> fields(ElementType type) const;

  Map const& elements() const noexcept { return m_elements; }
  std::size_t size() const noexcept { return m_elements.size(); }
  bool empty() const noexcept { return m_elements.empty(); }

 private:
  Map m_elements;
};

}  // namespace Talvenor::ML
