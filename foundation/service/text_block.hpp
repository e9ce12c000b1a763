#pragma once

#include <string>
#include <string_view>

/// Layout for the printout of a startable graph. A block is a text of lines; a line feed at its
/// very end opens no further line.
namespace torv::service::detail {

enum class alignment { left, centre, right };

std::size_t widest_line(std::string_view block);
std::string place_beside(std::string_view left, std::string_view right);
/// The narrower block is shifted to meet `align`.
std::string place_above(alignment align, std::string_view top, std::string_view bottom);

}  // namespace torv::service::detail
