// Uses the installed plugin as the README says: converts an image to a tensor
// and back, and builds an engine on the model named by the argument. It calls
// no initialisation of the runtime's own.

#include <conversion/OnnxUtils.h>
#include <engine/OnnxEngine.h>

#include <talvenor/core/Properties.h>
#include <talvenor/image/Image.h>

#include <cstdio>
#include <exception>
#include <vector>

using namespace Talvenor;

// Works in two stages inside one try block: an image of known values goes to a tensor and back and
// is compared value by value, then an engine is built and its provider is checked. The exit code
// is 0 when both stages pass, 1 for a failed check or an exception, and 2 for a wrong argument
// count.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer MODEL\n");
    return 2;
  }
  try {
    auto image = TypedImage<float>::create(ImageDescriptor(PixelType::Float, 4, 3, 1, 2));
    for (int i = 0; i < 4 * 3 * 2; ++i) image->pointer()[i] = static_cast<float>(i);

    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
    const OnnxUtils::OnnxTensorData tensor =
        OnnxUtils::typedImagesToOnnxTensor({image.get()}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, memory);
    // The shape reads batch, channels, height, width, so one image of 4 x 3 pixels with 2 channels
    // gives 1, 2, 3, 4, and any two swapped dimensions would show.
    if (tensor.value->GetTensorTypeAndShapeInfo().GetShape() != std::vector<int64_t>{1, 2, 3, 4}) {
      std::fprintf(stderr, "consumer: unexpected tensor shape\n");
      return 1;
    }
    const auto images = OnnxUtils::onnxTensorToTypedImages(*tensor.value);
    // A wrong image count, another pixel type or a differing value all leave back null, so one
    // check covers them.
    const auto* back = images.size() == 1 ? dynamic_cast<TypedImage<float> const*>(images.front().get()) : nullptr;
    for (int i = 0; back && i < 4 * 3 * 2; ++i)
      if (back->pointer()[i] != image->pointer()[i]) back = nullptr;
    if (!back) {
      std::fprintf(stderr, "consumer: the round trip changed the image\n");
      return 1;
    }

    Properties properties;
    properties.setParam(ML::EngineConfiguration::modelFileKey, std::string(argv[1]));
    OnnxRuntime::OnnxEngine engine(properties);
    if (engine.provider() != ML::ExecutionProvider::CPU) {
      std::fprintf(stderr, "consumer: unexpected provider\n");
      return 1;
    }
  } catch (std::exception const& e) {
    std::fprintf(stderr, "consumer: %s\n", e.what());
    return 1;
  }
  std::puts("consumer: ok");
  return 0;
}
