#pragma once

#include <chrono>
#include <memory>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "foundation/util/completion_handler.hpp"
#include "foundation/util/duration.hpp"

namespace torv::util::asio {

/// Where the components of an I/O service get their time: the steady clock, unless a test has
/// installed a derived service that it moves by hand.
class time_source : public boost::asio::execution_context::service {
 public:
  using key_type = time_source;
  using time_point = std::chrono::steady_clock::time_point;

  /// The working half of a `timer`.
  struct alarm {
    virtual ~alarm() = default;
    virtual void async_wait(const duration& delay, completion_handler handler) = 0;
    virtual void cancel() = 0;
  };

  explicit time_source(boost::asio::execution_context& context) : service(context) {}

  /// Takes a lock to find the service: keep the reference where time is read often.
  static time_source& of(boost::asio::io_context& io);

  virtual time_point now() const;
  virtual std::unique_ptr<alarm> make_alarm(boost::asio::io_context& io);

 private:
  void shutdown() override {}
};

/// A timer on the `time_source` of its I/O service. Not for two threads at once.
///
/// Each wait completes exactly once, on that service and never inside a call: with success, or with
/// `operation_aborted` after `cancel`, another wait or the timer's destruction. A wait that has
/// expired already can't be cancelled any more.
class timer {
 public:
  explicit timer(boost::asio::io_context& io) : alarm_(time_source::of(io).make_alarm(io)) {}

  void async_wait(const duration& delay, completion_handler handler) {
    alarm_->async_wait(delay, std::move(handler));
  }
  void cancel() { alarm_->cancel(); }

 private:
  std::unique_ptr<time_source::alarm> alarm_;
};

}  // namespace torv::util::asio
