#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "runtime/worker/component.hpp"
#include "runtime/worker/master_connection.hpp"
#include "runtime/worker/options.hpp"
#include "worker_protocol/messages.hpp"

namespace torv::runtime {

/// Answers the master's requests, one at a time, on the calling thread.
class worker {
 public:
  worker(const worker_options& options, master_connection& master)
      : options_(options), master_(master) {}

  /// Returns when the master says so, or closes the connection between two requests. Throws when
  /// the connection breaks anywhere else, or carries something that is not the protocol.
  void serve();

 private:
  // Each leaves its answer, if it has one, in `reply_`.
  void handle(const worker_protocol::GetToken&);
  void handle(const worker_protocol::CreateContext& request);
  void handle(const worker_protocol::DestroyContext& request);
  void handle(const worker_protocol::StartWorkRequest& request);
  void handle(const worker_protocol::Shutdown&);

  worker_protocol::error_code read_body(std::uint64_t length);
  worker_protocol::error_code call(const worker_protocol::StartWorkRequest& request,
                                   zeb::Result& result);

  const worker_options& options_;
  master_connection& master_;
  std::map<std::uint64_t, component> contexts_;
  std::uint64_t next_context_ = 1;
  bool shutting_down_ = false;
  // Kept from call to call: fresh memory costs a page fault for every 4 KiB.
  std::string body_;
  std::string reply_;
};

}  // namespace torv::runtime
