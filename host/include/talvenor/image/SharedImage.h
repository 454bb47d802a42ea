#pragma once

#include <talvenor/TalvenorExport.h>
#include <talvenor/image/Image.h>

#include <Eigen/Core>

#include <memory>

namespace Talvenor {

namespace Data {
enum class Modality : int { NA = 0, XRAY = 1, CT = 2, MRI = 3, ULTRASOUND = 4, NM = 5, LABEL = 6 };
}  // namespace Data

/// An image placed in the world: it shares its pixels and adds a world matrix and a modality.
class TALVENOR_API SharedImage {
 public:
  explicit SharedImage(std::shared_ptr<Image> image);
  virtual ~SharedImage();

  Image* image() noexcept { return m_image.get(); }
  Image const* image() const noexcept { return m_image.get(); }
  /// The image as a MemImage, or null when it is not one.
  MemImage* mem() noexcept;
  MemImage const* mem() const noexcept;

  Eigen::Matrix<double, 4, 4> const& matrix() const noexcept { return m_matrix; }
  void setMatrix(Eigen::Matrix<double, 4, 4> const& matrix) { m_matrix = matrix; }
  /// Spacing belongs to the image; the call sets it there.
  void setSpacing(Eigen::Matrix<double, 3, 1> const& spacing, bool metric);
  Data::Modality modality() const noexcept { return m_modality; }
  void setModality(Data::Modality modality) noexcept { m_modality = modality; }

 private:
  std::shared_ptr<Image> m_image;
  Eigen::Matrix<double, 4, 4> m_matrix = Eigen::Matrix<double, 4, 4>::Identity();
  Data::Modality m_modality = Data::Modality::NA;
};

}  // namespace Talvenor
