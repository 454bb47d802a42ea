// talvenor-run: a small host that loads a plugin library, creates its "onnx"
// engine for a model and runs one prediction on .npy images.

#include "Npy.h"
#include "PluginLoader.h"

#include <talvenor/core/Log.h>
#include <talvenor/core/Plugin.h>
#include <talvenor/core/Properties.h>
#include <talvenor/image/SharedImageSet.h>
#include <talvenor/ml/DataItem.h>
#include <talvenor/ml/Engine.h>
#include <talvenor/ml/Factory.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Talvenor;
using namespace TalvenorRun;

namespace {

// A descriptor must begin with this text and hold kHostVersion between two bars, so a longer
// version that merely starts the same does not match.
constexpr const char* kMagic = "__TALVENOR_PLUGIN_V2_MAGIC_STRING__";
constexpr const char* kHostVersion = "hostversion=4.5.0";

const char* kUsage =
    "usage: talvenor-run --model MODEL.onnx [--input IMAGE.npy]... [--output-dir DIR]\n"
    "                    [--plugin LIBRARY] [--output-name NAME]... [--force-cpu] [--verbose]\n"
    "                    [--log-level 0-4]\n"
    "\n"
    "Loads the plugin, creates its \"onnx\" engine for MODEL and runs one prediction on the\n"
    "images (one image set; .npy arrays of shape HxW, HxWxC or DxHxWxC, of int8, uint8,\n"
    "int32 or float32). Without --input a 32x24 float image with 3 channels is generated.\n"
    "Every output image is written to DIR as NAME_K.npy.\n";

struct Options {
  std::string model;
  std::vector<std::string> inputs;
  std::string outputDir = ".";
  std::string plugin;
  std::vector<std::string> outputNames;
  bool forceCPU = false;
  bool verbose = false;
  int logLevel = static_cast<int>(Log::Level::Info);
};

// A separate type lets main answer a bad command line with the usage text and status 2, while
// other errors give status 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Options parse(int argc, char** argv) {
  Options o;
  o.plugin = defaultPluginPath(argc > 0 ? argv[0] : nullptr);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and moves i past it, so the loop does not see it as an option. It is
    // taken even when it begins with dashes: --model --verbose names a model called --verbose.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--model") o.model = value();
    else if (arg == "--input") o.inputs.push_back(value());
    else if (arg == "--output-dir") o.outputDir = value();
    else if (arg == "--plugin") o.plugin = value();
    else if (arg == "--output-name") o.outputNames.push_back(value());
    else if (arg == "--force-cpu") o.forceCPU = true;
    else if (arg == "--verbose") o.verbose = true;
    else if (arg == "--log-level") {
      const std::string v = value();
      if (v.size() != 1 || v[0] < '0' || v[0] > '4') throw UsageError("--log-level takes 0 to 4");
      o.logLevel = v[0] - '0';
    } else if (arg == "--help" || arg == "-h") {
      // Help ends the program at once, before the check for --model, but a fault in an earlier
      // argument is still reported first.
      std::cout << kUsage;
      std::exit(0);
    } else {
      throw UsageError("unknown argument " + arg);
    }
  }
  if (o.model.empty()) throw UsageError("--model is required");
  return o;
}

// Sets the pixel type from T, whatever the caller put in desc, and copies desc.size() elements in
// one block. The values must therefore hold that many elements of T, in the image's own order.
template <typename T>
std::unique_ptr<MemImage> makeImage(ImageDescriptor desc, const void* values) {
  desc.pixelType = PixelTypeOf<T>::value;
  auto image = TypedImage<T>::create(desc);
  std::memcpy(image->pointer(), values, desc.size() * sizeof(T));
  return image;
}

std::unique_ptr<MemImage> imageFromNpy(NpyArray const& a, std::string const& path) {
  int d = 1, h = 1, w = 1, c = 1;
  // Refuses zero as well as sizes beyond int, so the cast below keeps the value. The path is in
  // the message because several inputs may be given.
  auto dim = [&](std::size_t i) {
    if (a.shape[i] <= 0 || a.shape[i] > std::numeric_limits<int>::max())
      throw std::runtime_error(path + ": every dimension must be between 1 and 2^31-1");
    return static_cast<int>(a.shape[i]);
  };
  // Axes the array lacks stay at 1: 24x32 becomes one slice of height 24 and width 32 with one
  // channel. Arrays with three axes are read as HxWxC, so a stack of grey slices needs the fourth
  // axis, as in 10x24x32x1.
  switch (a.shape.size()) {
    case 2: h = dim(0), w = dim(1); break;
    case 3: h = dim(0), w = dim(1), c = dim(2); break;
    case 4: d = dim(0), h = dim(1), w = dim(2), c = dim(3); break;
    default: throw std::runtime_error(path + ": shape must be HxW, HxWxC or DxHxWxC");
  }
  // The descriptor takes width before height, the reverse of the array's axis order. Float is only
  // a placeholder that makeImage replaces.
  const ImageDescriptor desc(PixelType::Float, w, h, d, c);
  switch (a.type) {
    case NpyType::Int8: return makeImage<char>(desc, a.bytes.data());
    case NpyType::UInt8: return makeImage<unsigned char>(desc, a.bytes.data());
    case NpyType::Int32: return makeImage<int>(desc, a.bytes.data());
    case NpyType::Float32: return makeImage<float>(desc, a.bytes.data());
  }
  throw std::logic_error("unhandled element type");
}

// Fills a fixed pattern, so runs without --input are repeatable. Channels vary fastest, then x,
// then y, the same order as an HxWxC array. Values lie from 0 to 1: at x 31, y 23, channel 2 the
// sum is 91, 91 % 17 is 6, and the pixel is 0.375.
std::unique_ptr<MemImage> generatedImage() {
  auto image = TypedImage<float>::create(ImageDescriptor(PixelType::Float, 32, 24, 1, 3));
  float* v = image->pointer();
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x)
      for (int c = 0; c < 3; ++c) *v++ = static_cast<float>((x + 2 * y + 7 * c) % 17) / 16.0f;
  return image;
}

// The infinities let the first ordinary value replace both limits. An image without elements
// leaves them in place, with count at 0.
struct Summary {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  double sum = 0;
  std::uint64_t count = 0;
};

// Copies the pixels into a new array and adds them to s, which the caller must start fresh for
// each image. The slice axis appears only when there is more than one slice, while the channel
// axis is kept even at 1, so a single grey image of 24 by 32 becomes 24x32x1.
template <typename T>
NpyArray toNpy(MemImage const& image, NpyType type, Summary& s) {
  NpyArray a;
  a.type = type;
  if (image.slices() > 1) a.shape.push_back(image.slices());
  a.shape.insert(a.shape.end(), {image.height(), image.width(), image.channels()});
  const auto* values = static_cast<const T*>(image.rawPointer());
  const auto n = image.size();
  a.bytes.resize(n * sizeof(T));
  std::memcpy(a.bytes.data(), values, a.bytes.size());
  for (std::uint64_t i = 0; i < n; ++i) {
    const double v = static_cast<double>(values[i]);
    // A NaN loses both comparisons and leaves min and max alone, but it turns the sum, and so the
    // printed mean, into NaN.
    s.min = std::min(s.min, v), s.max = std::max(s.max, v), s.sum += v;
  }
  s.count += n;
  return a;
}

// Mirrors the type pairs of imageFromNpy, so a pixel type maps back to the element type it was
// made from.
NpyArray toNpy(MemImage const& image, Summary& s) {
  switch (image.type()) {
    case PixelType::Byte: return toNpy<char>(image, NpyType::Int8, s);
    case PixelType::UByte: return toNpy<unsigned char>(image, NpyType::UInt8, s);
    case PixelType::Int: return toNpy<int>(image, NpyType::Int32, s);
    case PixelType::Float: return toNpy<float>(image, NpyType::Float32, s);
  }
  throw std::logic_error("unhandled pixel type");
}

const char* providerName(std::optional<ML::ExecutionProvider> p) {
  if (!p) return "none";
  switch (*p) {
    case ML::ExecutionProvider::CPU: return "CPU";
    case ML::ExecutionProvider::DirectML: return "DirectML";
    case ML::ExecutionProvider::CUDA: return "CUDA";
    case ML::ExecutionProvider::TensorRT: return "TensorRT";
  }
  return "?";
}

// Output names come from the model and may contain slashes, which would be read as folders: a/b:0
// becomes a_b_0. The cast is needed because isalnum is undefined for negative char values.
std::string fileSafe(std::string name) {
  for (char& ch : name)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '.')) ch = '_';
  return name;
}

int run(Options const& o) {
  // Set before the plugin is loaded, so the level already holds while the library and its engine
  // start up.
  Log::g_globalLevel = o.logLevel;
  if (!std::filesystem::exists(std::filesystem::u8path(o.model)))
    throw std::runtime_error("model file not found: " + o.model);

  PluginLibrary library(o.plugin);
  // The symbol is the address of a pointer variable, not of the text, so it is dereferenced once,
  // and both levels are tested for null.
  auto const* descriptor = static_cast<const char* const*>(library.symbol("talvenorPluginDescriptor"));
  if (!descriptor || !*descriptor) throw std::runtime_error(o.plugin + " has no plugin descriptor");
  const std::string text = *descriptor;
  // Checked before any function of the plugin is called, since the two sides exchange C++ objects
  // and must agree on their layout.
  if (text.rfind(kMagic, 0) != 0 || text.find(std::string("|") + kHostVersion + "|") == std::string::npos)
    throw std::runtime_error(o.plugin + " is not built for this host (" + text + ")");
  auto create = reinterpret_cast<PluginBase* (*)()>(library.symbol("talvenorCreatePlugin"));
  auto pluginId = reinterpret_cast<const char* (*)()>(library.symbol("talvenorPluginId"));
  if (!create || !pluginId) throw std::runtime_error(o.plugin + " lacks the plugin entry points");

  // Declared ahead of the engine, so it is destroyed after it.
  std::unique_ptr<PluginBase> plugin(create());
  if (!plugin) throw std::runtime_error(o.plugin + " created no plugin object");
  // Must succeed before the factory is asked for the engine; any result but 0 ends the run.
  if (const int rc = plugin->init(); rc != 0)
    throw std::runtime_error(std::string(pluginId()) + " failed to initialise (" + std::to_string(rc) + ")");
  std::cout << "plugin: " << pluginId() << " - " << plugin->description() << "\n";

  Properties properties;
  properties.setParam(ML::EngineConfiguration::modelFileKey, o.model);
  properties.setParam(ML::EngineConfiguration::forceCPUKey, o.forceCPU);
  properties.setParam(ML::EngineConfiguration::verboseKey, o.verbose);
  // Set only when names were given, so that an empty list is not passed as a choice.
  if (!o.outputNames.empty()) properties.setParam(ML::EngineConfiguration::outputFieldNamesKey, o.outputNames);
  auto engine = ML::getCppEngineFactory()->create("onnx", properties);
  if (!engine) throw std::runtime_error("could not create the \"onnx\" engine for " + o.model + " (see the log above)");

  // All inputs go into one set and so into one prediction, in command line order.
  auto set = std::make_shared<SharedImageSet>();
  if (o.inputs.empty()) set->add(generatedImage());
  for (auto const& path : o.inputs) set->add(imageFromNpy(readNpy(path), path));
  ML::DataItem item;
  item.set("input", set);

  const ML::DataItem result = engine->predict(item);
  if (result.empty()) throw std::runtime_error("prediction failed (see the log above)");

  // Created only after a successful prediction, so a failed one leaves no new folder behind.
  std::filesystem::create_directories(std::filesystem::u8path(o.outputDir));
  std::cout << "provider: " << providerName(engine->provider()) << "\n";
  for (auto const& [name, element] : result.elements()) {
    // Elements that are not image sets give a null cast and are passed over without a message, as
    // are those with no set.
    auto const* sisElement = dynamic_cast<ML::SISBasedElement const*>(element.get());
    auto sis = sisElement ? sisElement->sis() : nullptr;
    if (!sis) continue;
    std::cout << "output '" << name << "': " << sis->size() << " image(s)\n";
    for (int k = 0; k < sis->size(); ++k) {
      MemImage const* image = sis->mem(k);
      if (!image) continue;
      Summary s;
      const NpyArray array = toNpy(*image, s);
      // The index is added even for a single image: output scores gives scores_0.npy. A skipped
      // null image leaves a gap in the numbers.
      const auto file = (std::filesystem::u8path(o.outputDir) / (fileSafe(name) + "_" + std::to_string(k) + ".npy")).string();
      writeNpy(file, array);
      std::cout << "  [" << k << "] shape ";
      for (std::size_t i = 0; i < array.shape.size(); ++i) std::cout << (i ? "x" : "") << array.shape[i];
      // The count test avoids dividing by zero for an image without elements.
      std::cout << ", " << typeName(array.type) << std::setprecision(6) << ", min " << s.min << ", max " << s.max
                << ", mean " << (s.count ? s.sum / static_cast<double>(s.count) : 0.0) << " -> " << file << "\n";
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse(argc, argv));
  } catch (UsageError const& e) {
    std::cerr << "talvenor-run: " << e.what() << "\n\n" << kUsage;
    return 2;
  } catch (std::exception const& e) {
    std::cerr << "talvenor-run: error: " << e.what() << "\n";
    return 1;
  }
}
