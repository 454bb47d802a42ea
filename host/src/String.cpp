/*
 * Splits text at separators and replaces substrings in place, scanning from left to right.
 */
#include <talvenor/core/String.h>

namespace Talvenor::String {

std::vector<std::string> split(std::string_view text, std::string_view separator, Flags<SplitOptions> options) {
  std::vector<std::string> pieces;
  const bool skipEmpty = options.test(SplitOptions::SkipEmpty);
  auto emit = [&](std::string_view piece) {
    if (!skipEmpty || !piece.empty()) pieces.emplace_back(piece);
  };
  if (separator.empty()) {
    emit(text);
    return pieces;
  }
  const bool whole = options.test(SplitOptions::WholeSeparator);
  std::size_t start = 0;
  while (true) {
    // By default each character of the separator splits on its own: "a, b" with ", " gives "a", ""
    // and "b", but with WholeSeparator just "a" and "b".
    const std::size_t hit = whole ? text.find(separator, start) : text.find_first_of(separator, start);
    if (hit == std::string_view::npos) break;
    emit(text.substr(start, hit - start));
    start = hit + (whole ? separator.size() : 1);
  }
  emit(text.substr(start));
  return pieces;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Steps over the inserted text, so replacing "a" with "aa" does not find its own output and
    // loop forever.
    pos += to.size();
  }
}

}  // namespace Talvenor::String
