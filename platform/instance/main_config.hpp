#pragma once

#include <iosfwd>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "foundation/zu/upath.hpp"
#include "platform/cli/arguments.hpp"

// An instance's main configuration, in either format, becomes the arguments that a command line
// with the same settings would have.

namespace torv::instance {

/// Reads config/main_config.xml, the format from version 2.0 on. A file that is missing or
/// malformed is `invalid_instance()`, and `err` hears its name and what is wrong with it.
boost::system::error_code read_xml_main_config(const zu::filesystem::upath& root,
                                               cli::ustring_args& arguments, std::ostream& err);

/// Throws a `std::runtime_error` that starts with "NAME:LINE: ".
cli::ustring_args parse_xml_config(std::string_view text, const std::string& name);

/// Reads config/main_config, the format below version 2.0. A missing file sets nothing.
cli::ustring_args read_legacy_main_config(const zu::filesystem::upath& root);

/// One "--option value" a line; a line that starts with '#' is a comment. There is no quoting.
cli::ustring_args parse_legacy_config_lines(std::istream& lines);

}  // namespace torv::instance
