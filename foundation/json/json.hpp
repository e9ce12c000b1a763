#pragma once

#include <iosfwd>

#include <boost/json/value.hpp>

namespace json {

using Value = boost::json::value;

/// Writes values as JSON text: on one line, or indented for people.
class Serializer {
 public:
  Serializer& pretty_print(bool on) {
    pretty_ = on;
    return *this;
  }

  void write(std::ostream& out, const Value& value) const;

 private:
  bool pretty_ = false;
};

}  // namespace json
