#include "foundation/service/text_block.hpp"

#include <algorithm>

namespace torv::service::detail {
namespace {

struct line {
  std::string_view text;
  bool ended;  // by a line feed
};

line take_line(std::string_view& block) {
  const std::size_t end = block.find('\n');
  const line first{block.substr(0, end), end != std::string_view::npos};
  block.remove_prefix(first.ended ? end + 1 : block.size());
  return first;
}

}  // namespace

std::size_t widest_line(std::string_view block) {
  std::size_t widest = 0;
  while (!block.empty()) widest = std::max(widest, take_line(block).text.size());
  return widest;
}

std::string place_beside(std::string_view left, std::string_view right) {
  const std::size_t width = widest_line(left);
  std::string joined;
  while (!left.empty() || !right.empty()) {
    const line first = take_line(left);
    const line second = take_line(right);
    joined.append(first.text).append(width - first.text.size(), ' ').append(second.text);
    if (first.ended || second.ended) joined += '\n';
  }
  return joined;
}

std::string place_above(alignment align, std::string_view top, std::string_view bottom) {
  if (align == alignment::left) return std::string(top).append("\n").append(bottom);

  const std::size_t top_width = widest_line(top);
  const std::size_t bottom_width = widest_line(bottom);
  const std::size_t gap = std::max(top_width, bottom_width) - std::min(top_width, bottom_width);
  const std::string shift(align == alignment::centre ? gap / 2 : gap, ' ');
  return top_width > bottom_width ? place_above(alignment::left, top, place_beside(shift, bottom))
                                  : place_above(alignment::left, place_beside(shift, top), bottom);
}

}  // namespace torv::service::detail
