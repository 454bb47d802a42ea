/*
 * Keeps named elements in an insertion-ordered map and finds them by comparing names one after
 * another. Copying an item copies the map but shares the elements, since its values are shared
 * pointers.
 */
#include <talvenor/ml/DataItem.h>

namespace Talvenor::ML {

DataElement::~DataElement() = default;

SISBasedElement::SISBasedElement(std::shared_ptr<SharedImageSet> sis) : m_sis(std::move(sis)) {}
SISBasedElement::~SISBasedElement() = default;
ImageElement::~ImageElement() = default;

DataItem::DataItem(Map elements) : m_elements(std::move(elements)) {}
DataItem::DataItem(DataItem const&) = default;
DataItem::DataItem(DataItem&&) noexcept = default;
DataItem& DataItem::operator=(DataItem const&) = default;
DataItem& DataItem::operator=(DataItem&&) noexcept = default;
DataItem::~DataItem() = default;

bool DataItem::contains(std::string const& name) const { return m_elements.contains(name); }

DataElement const* DataItem::get(std::string const& name) const {
  auto const* element = m_elements.find(name);
  // Null means either an unknown name or a stored null element; contains() tells the two apart.
  return element ? element->get() : nullptr;
}

void DataItem::set(std::string name, std::shared_ptr<SharedImageSet> sis) {
  m_elements.set(std::move(name), std::make_shared<ImageElement>(std::move(sis)));
}

void DataItem::set(std::string name, std::shared_ptr<DataElement> element) {
  m_elements.set(std::move(name), std::move(element));
}

std::unordered_set<std::string> DataItem::fields(ElementType type) const {
  std::unordered_set<std::string> names;
  // Kinds match exactly: ImageSet leaves out an ImageElement, although it derives from
  // SISBasedElement, because its type() returns Image. A null element has no kind and is listed
  // for All alone.
  for (auto const& [name, element] : m_elements)
    if (type == ElementType::All || (element && element->type() == type)) names.insert(name);
  return names;
}

}  // namespace Talvenor::ML
