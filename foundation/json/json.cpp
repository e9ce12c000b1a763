/*
 * Writes a JSON value either through the library's compact serializer or through a recursive
 * printer that adds line breaks. In the latter, containers go to write_items(), which calls back
 * for each element with two more spaces of indent, and scalars end the recursion.
 */
#include "foundation/json/json.hpp"

#include <ostream>
#include <string>
#include <utility>

#include <boost/json/serialize.hpp>

namespace json {
namespace {

void write_indented(std::ostream& out, const Value& value, const std::string& indent);

void write_indented(std::ostream& out, const boost::json::key_value_pair& member,
                    const std::string& indent) {
  // Serializing the key adds its quotes and escapes.
  out << boost::json::serialize(member.key()) << ": ";
  write_indented(out, member.value(), indent);
}

void write_items(std::ostream& out, char open, const auto& items, char close,
                 const std::string& indent) {
  const std::string inner = indent + "  ";
  const char* separator = "\n";
  out << open;
  for (const auto& item : items) {
    // The first item gets a bare line break and later ones a comma before it, so no comma trails.
    out << std::exchange(separator, ",\n") << inner;
    write_indented(out, item, inner);
  }
  // An empty container stays on one line, as [] or {}.
  if (!items.empty()) out << '\n' << indent;
  out << close;
}

void write_indented(std::ostream& out, const Value& value, const std::string& indent) {
  if (value.is_object()) return write_items(out, '{', value.get_object(), '}', indent);
  if (value.is_array()) return write_items(out, '[', value.get_array(), ']', indent);
  out << boost::json::serialize(value);
}

}  // namespace

void Serializer::write(std::ostream& out, const Value& value) const {
  if (pretty_) return write_indented(out, value, "");
  out << boost::json::serialize(value);
}

}  // namespace json
