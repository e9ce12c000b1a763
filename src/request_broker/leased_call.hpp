#pragma once

#include "src/request_broker/request_broker.hpp"
#include "src/scheduler/lease.hpp"

namespace torv::master::request_broker {

class RequestStarter;

/// The factory of a call that has started on a leased worker through `starter`, which starts it
/// again on another worker should this one prove never to have read it. The call holds the lease
/// until it ends. Its `Request` and `Response` live inside it, and each keeps it while it is held.
request_factory_type make_leased_call(boost::intrusive_ptr<RequestStarter> starter,
                                      const scheduler::Lease& lease,
                                      worker_protocol::AsyncWorkRequestToken token,
                                      std::uint64_t body_length);

}  // namespace torv::master::request_broker
