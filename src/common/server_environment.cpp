#include "src/common/server_environment.hpp"

#include <tuple>

namespace torv::master {
namespace {

auto fields(const ServerEnvironment& e) {
  return std::tuple(e.in(), e.out(), e.err(), e.http_port(), e.https_port(), e.in_mutex(),
                    e.out_mutex(), e.err_mutex(), e.logger(), e.thread_scope_context().is_active(),
                    e.ssl_context(), e.profile_state(), e.virtual_clock(), e.instance_uuid());
}

}  // namespace

bool ServerEnvironment::operator==(const ServerEnvironment& other) const {
  return fields(*this) == fields(other);
}

std::weak_ordering ServerEnvironment::operator<=>(const ServerEnvironment& other) const {
  return fields(*this) <=> fields(other);
}

}  // namespace torv::master
