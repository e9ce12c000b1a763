#include "platform/instance/main_config.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>

#include <boost/throw_exception.hpp>
#include <pugixml.hpp>

#include "foundation/util/text.hpp"
#include "platform/instance/instance.hpp"

namespace torv::instance {
namespace {

using util::trim;

void append_key_value(cli::ustring_args& arguments, std::string_view key, std::string_view value) {
  arguments.push_back(zu::from_bytes(key));
  if (!value.empty()) arguments.push_back(zu::from_bytes(value));
}

/// Anything that would be lost on the way to the arguments is an error.
class xml_config {
 public:
  xml_config(std::string_view text, std::string name) : text_(text), name_(std::move(name)) {
    const auto result =
        document_.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result) fail(result.offset, result.description());
  }

  cli::ustring_args arguments() const {
    const pugi::xml_node root = document_.first_child();
    if (std::string_view(root.name()) != "config") fail(root, "expected the element <config>");
    if (root.next_sibling()) fail(root.next_sibling(), "expected nothing after </config>");

    cli::ustring_args arguments;
    for (const pugi::xml_node& option : root) {
      if (option.type() != pugi::node_element) fail(option, "expected an option's element");
      append_key_value(arguments, std::string("--") + option.name(), trim(value_of(option)));
    }
    return arguments;
  }

 private:
  std::string value_of(const pugi::xml_node& option) const {
    const std::string subject = std::string("<") + option.name() + '>';
    if (option.first_attribute()) fail(option, subject + " takes no attribute");
    std::string value;
    for (const pugi::xml_node& part : option) {
      if (part.type() == pugi::node_element) fail(part, subject + " takes no element");
      value += part.value();
    }
    return value;
  }

  [[noreturn]] void fail(const pugi::xml_node& node, const std::string& reason) const {
    fail(node.offset_debug(), reason);
  }

  [[noreturn]] void fail(std::ptrdiff_t offset, const std::string& reason) const {
    const auto before = text_.substr(0, static_cast<std::size_t>(offset));
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    BOOST_THROW_EXCEPTION(std::runtime_error(name_ + ':' + std::to_string(line) + ": " + reason));
  }

  const std::string_view text_;
  const std::string name_;
  pugi::xml_document document_;
};

}  // namespace

boost::system::error_code read_xml_main_config(const zu::filesystem::upath& root,
                                               cli::ustring_args& arguments, std::ostream& err) {
  const auto path = root / "config" / "main_config.xml";
  const zu::filesystem::basic_ifstream<char> file(path);
  if (!file) {
    const int error = errno;
    err << "Cannot read '" << path.native() << "': " << std::strerror(error) << '\n';
    return invalid_instance();
  }
  std::ostringstream text;
  text << file.rdbuf();
  try {
    arguments = parse_xml_config(text.str(), path.native());
    return {};
  } catch (const std::runtime_error& error) {
    err << error.what() << '\n';
    return invalid_instance();
  }
}

cli::ustring_args parse_xml_config(std::string_view text, const std::string& name) {
  return xml_config(text, name).arguments();
}

cli::ustring_args read_legacy_main_config(const zu::filesystem::upath& root) {
  zu::filesystem::basic_ifstream<char> file(root / "config" / "main_config");
  return parse_legacy_config_lines(file);
}

cli::ustring_args parse_legacy_config_lines(std::istream& lines) {
  cli::ustring_args arguments;
  for (std::string text; std::getline(lines, text);) {
    const std::string_view line = trim(text);
    if (line.empty() || line.starts_with('#')) continue;
    const std::string_view key = line.substr(0, line.find_first_of(util::white_space));
    append_key_value(arguments, key, util::trim_right(trim(line.substr(key.size())), "\\"));
  }
  return arguments;
}

}  // namespace torv::instance
