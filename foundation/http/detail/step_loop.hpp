#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "foundation/util/thread/rendezvous.hpp"

namespace torv::http::detail {

/// Runs the steps of its owner one at a time, each on the thread that completed the one before.
/// Steps that complete inline are a loop, so the stack does not grow with them.
///
/// That thread may be in the middle of something that others wait for, such as a pool's strand or
/// the reading of a worker's socket, and a client that pipelines can supply steps without end. So
/// the loop moves to a turn of its own every so often.
template <class Owner>
class step_loop {
 public:
  /// Either starts one operation, which ends in `resume`, or finishes the owner and returns false.
  using step = bool (Owner::*)();

  step_loop(Owner& owner, boost::asio::io_context& io) : owner_(owner), io_(io) {}

  void run(step first) {
    next_ = first;
    loop();
  }

  /// What follows the operation that the current step is about to start.
  void then(step next) { next_ = next; }

  void resume() {
    if (step_done_.arrive()) loop();
  }

 private:
  static constexpr unsigned steps_per_turn = 128;

  void loop() {
    do {
      if (++steps_ % steps_per_turn == 0) return boost::asio::post(io_, [this] { loop(); });
    } while ((owner_.*next_)() && step_done_.arrive());
  }

  Owner& owner_;
  boost::asio::io_context& io_;
  step next_ = nullptr;
  unsigned steps_ = 0;
  util::thread::rendezvous step_done_;
};

}  // namespace torv::http::detail
