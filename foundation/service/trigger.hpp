#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>

#include "foundation/util/intrusive_count.hpp"

namespace torv::service {

/// Called exactly once for each start of a trigger: with success and the reason when the condition
/// has come about, with `operation_aborted` and no text when the watch was cancelled or restarted.
using trigger_handler =
    boost::function<void(const boost::system::error_code&, const std::string& reason)>;

/// Watches for one condition.
class trigger : public util::intrusive_count<trigger> {
 public:
  virtual ~trigger() = default;
  virtual void start(const trigger_handler& handler) = 0;
  virtual void cancel() = 0;
};

/// Makes a `trigger` of any class with its two operations.
template <class T>
class typed_trigger final : public trigger {
 public:
  explicit typed_trigger(T held) : held_(std::move(held)) {}

  void start(const trigger_handler& handler) override { held_.start(handler); }
  void cancel() override { held_.cancel(); }

 private:
  T held_;
};

/// Fires when the first of two triggers does. It cancels the other, and reports once both have.
/// Each is cancelled from the thread on which the other reports.
template <class A, class B>
class whichever_comes_first_trigger {
 public:
  whichever_comes_first_trigger(boost::shared_ptr<A> first, boost::shared_ptr<B> second)
      : first_(std::move(first)), second_(std::move(second)) {}

  void start(const trigger_handler& handler) {
    cancel();
    const auto combined = boost::make_shared<combined_handler>(handler);
    // A report from another thread waits until there is something for it to cancel.
    const std::lock_guard lock(combined->mutex);
    first_->start([combined, other = second_](const auto& ec, const auto& reason) {
      combined->report(*other, ec, reason);
    });
    second_->start([combined, other = first_](const auto& ec, const auto& reason) {
      combined->report(*other, ec, reason);
    });
  }

  void cancel() {
    first_->cancel();
    second_->cancel();
  }

 private:
  struct combined_handler {
    explicit combined_handler(trigger_handler handler) : handler(std::move(handler)) {}

    void report(auto& other, const boost::system::error_code& ec, const std::string& text) {
      const std::lock_guard lock(mutex);
      if (result) return std::exchange(handler, {})(*result, reason);
      result = ec;
      reason = text;
      // A cancellation has reached both already, and the other may be serving a new start by now.
      if (ec != boost::asio::error::operation_aborted) other.cancel();
    }

    std::recursive_mutex mutex;  // the other's report may come from inside its `cancel`
    trigger_handler handler;
    std::optional<boost::system::error_code> result;
    std::string reason;
  };

  boost::shared_ptr<A> first_;
  boost::shared_ptr<B> second_;
};

}  // namespace torv::service
