#pragma once

#include <cstdint>

#include <boost/system/error_code.hpp>

namespace torv::worker_protocol {

/// A worker's verdict on a request. The values travel on the wire and must not change.
class error_code {
 public:
  constexpr error_code() = default;
  constexpr explicit error_code(std::int32_t value) : value_(value) {}

  static constexpr error_code success() { return error_code(0); }
  static constexpr error_code work_context_invalid() { return error_code(1); }
  static constexpr error_code work_type_error() { return error_code(2); }
  static constexpr error_code work_request_aborted() { return error_code(3); }
  static constexpr error_code create_context_error() { return error_code(4); }
  static constexpr error_code return_type_not_supported() { return error_code(5); }
  static constexpr error_code malformed_request() { return error_code(6); }

  static const boost::system::error_category& category();
  /// Whether `ec` is an error that a worker reported, rather than a failure of its connection.
  static bool is_reported(const boost::system::error_code& ec) {
    return ec.category() == category();
  }

  constexpr std::int32_t value() const { return value_; }
  operator boost::system::error_code() const { return {value_, category()}; }

  bool operator==(const error_code&) const = default;
  bool operator==(const boost::system::error_code& other) const {
    return other.value() == value_ && other.category() == category();
  }

 private:
  std::int32_t value_ = 0;
};

}  // namespace torv::worker_protocol
