#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>

namespace torv::service {

/// Names one request in the log and on the wire, by three numbers in 64 bits: the listening
/// interface (8), the connection on it (32) and the request on that (24). Each wraps by itself.
class work_id_type {
 public:
  work_id_type() = default;
  explicit work_id_type(std::uint64_t value) : value_(value) {}

  std::uint64_t value() const { return value_; }

  // Each advances its own level and leaves the others as they are.
  work_id_type& next_interface();
  work_id_type& next_connection();
  work_id_type& next_request();

  /// "INTERFACE:CONNECTION:REQUEST", in decimal.
  std::ostream& print(std::ostream& out) const;

  auto operator<=>(const work_id_type&) const = default;

 private:
  std::uint64_t value_ = 0;
};

inline std::ostream& operator<<(std::ostream& out, const work_id_type& id) { return id.print(out); }

}  // namespace torv::service
