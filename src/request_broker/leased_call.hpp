#pragma once

#include "src/request_broker/request_broker.hpp"
#include "src/scheduler/lease.hpp"

namespace torv::master::request_broker {

/// The factory of a call that has started on a leased worker. It, the `Request` and the `Response`
/// each hold the lease, so the worker is free again when the last of them has gone.
request_factory_type make_response_reader(const scheduler::Lease& lease,
                                          worker_protocol::AsyncWorkRequestToken token);

}  // namespace torv::master::request_broker
