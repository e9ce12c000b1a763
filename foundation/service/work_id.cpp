#include "foundation/service/work_id.hpp"

#include <ostream>

namespace torv::service {
namespace {

struct level {
  int shift;
  int bits;

  std::uint64_t mask() const { return ((std::uint64_t{1} << bits) - 1) << shift; }
  std::uint64_t of(std::uint64_t id) const { return (id & mask()) >> shift; }
  void advance(std::uint64_t& id) const {
    id = (id & ~mask()) | (((of(id) + 1) << shift) & mask());
  }
};

constexpr level interface_level{56, 8};
constexpr level connection_level{24, 32};
constexpr level request_level{0, 24};

}  // namespace

work_id_type& work_id_type::next_interface() {
  interface_level.advance(value_);
  return *this;
}

work_id_type& work_id_type::next_connection() {
  connection_level.advance(value_);
  return *this;
}

work_id_type& work_id_type::next_request() {
  request_level.advance(value_);
  return *this;
}

std::ostream& work_id_type::print(std::ostream& out) const {
  return out << interface_level.of(value_) << ':' << connection_level.of(value_) << ':'
             << request_level.of(value_);
}

}  // namespace torv::service
