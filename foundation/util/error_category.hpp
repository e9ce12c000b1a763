#pragma once

#include <span>
#include <string>

#include <boost/system/error_code.hpp>

namespace torv::util {

struct error_message {
  int value;
  const char* text;
};

/// An error category that is a name and a table. It is ready before any code runs.
class table_error_category final : public boost::system::error_category {
 public:
  constexpr table_error_category(const char* name, std::span<const error_message> messages)
      : name_(name), messages_(messages) {}

  const char* name() const noexcept override { return name_; }

  std::string message(int value) const override {
    for (const error_message& known : messages_) {
      if (known.value == value) return known.text;
    }
    return "unknown error " + std::to_string(value);
  }

 private:
  const char* name_;
  std::span<const error_message> messages_;
};

}  // namespace torv::util
