/*
 * Shortens file paths in a message to their last component, working line by line and word by word
 * and then joining the pieces again.
 */
#include "conversion/OnnxUtils.h"

#include <talvenor/core/String.h>

#include <fmt/format.h>

namespace Talvenor::OnnxUtils {

namespace {

// A word with two or more separators is a path: keep only its last component.
std::string cleanseWord(std::string const& word) {
  std::string copy = word;
  String::replaceAll(copy, "\\", "/");
  std::size_t count = 0;
  std::size_t afterLast = 0;
  for (std::size_t pos = copy.find('/'); pos != std::string::npos; pos = copy.find('/', pos + 1)) {
    ++count;
    afterLast = pos + 1;
  }
  // Returns the word as it came, so a lone backslash is not turned into a slash. "a/b" stays,
  // while "/x/y/m.onnx" keeps only "m.onnx" after the placeholder.
  if (count < 2) return word;
  return fmt::format("<obfuscated-path>/{}", copy.substr(afterLast));
}

}  // namespace

std::string cleanseErrorMessage(std::string const& message) {
  std::vector<std::string> cleansedLines;
  for (auto const& line : String::split(message, "\n", 0)) {
    std::vector<std::string> words = String::split(line, " ", 2);
    for (auto& word : words) word = cleanseWord(word);
    cleansedLines.push_back(joinStrings(words, " "));
  }
  return joinStrings(cleansedLines, "\n");
}

}  // namespace Talvenor::OnnxUtils
