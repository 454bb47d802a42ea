#pragma once

#include <talvenor/TalvenorExport.h>
#include <talvenor/core/Flags.h>
#include <talvenor/image/SharedImage.h>

#include <memory>
#include <string>
#include <vector>

namespace Talvenor {

/// An ordered set of shared images with properties of its own.
class TALVENOR_API SharedImageSet {
 public:
  enum class CloneOptions : unsigned {
    /// The clone keeps the set's own properties but none of its images.
    NoImages = 1u << 0,
  };

  SharedImageSet();
  virtual ~SharedImageSet();
  SharedImageSet(SharedImageSet const&) = delete;
  SharedImageSet& operator=(SharedImageSet const&) = delete;

  virtual int size() const;
  /// Image k; these throw std::out_of_range for a k outside [0, size()).
  MemImage* mem(int k);
  MemImage const* mem(int k) const;
  SharedImage* get(int k);
  SharedImage const* get(int k) const;
  Image const* img(int k) const;

  /// A new set with this set's properties and, unless NoImages is given, shares of its images.
  std::unique_ptr<SharedImageSet> clone(Flags<CloneOptions> options = {}) const;
  virtual void add(std::shared_ptr<SharedImage> image);
  void add(std::unique_ptr<MemImage> image);

  std::string const& name() const noexcept { return m_name; }
  void setName(std::string name) { m_name = std::move(name); }
  Data::Modality modality() const noexcept { return m_modality; }
  void setModality(Data::Modality modality) noexcept { m_modality = modality; }

 private:
  std::vector<std::shared_ptr<SharedImage>> m_images;
  std::string m_name;
  Data::Modality m_modality = Data::Modality::NA;
};

}  // namespace Talvenor
