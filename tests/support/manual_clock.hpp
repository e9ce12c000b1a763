#pragma once

#include <list>
#include <mutex>
#include <vector>

#include "foundation/util/asio/executor.hpp"
#include "foundation/util/asio/timer.hpp"

namespace torv::test {

/// Time that stands still until the test moves it. Any thread may call it.
class manual_clock final : public util::asio::time_source {
 public:
  /// Takes over the time of `io`, which must not have made a timer yet.
  static manual_clock& install(boost::asio::io_context& io);

  using time_source::time_source;

  /// Queues the completion of every wait that is then due.
  void advance(const util::duration& span);

  /// The time left to each pending wait, shortest first.
  std::vector<util::duration> pending() const;

  time_point now() const override;
  std::unique_ptr<alarm> make_alarm(boost::asio::io_context& io) override;

 private:
  class manual_alarm;

  struct wait {
    const alarm* owner;
    util::duration due;
    util::completion_handler handler;
    util::asio::work_guard work;
  };

  void complete_if(const boost::system::error_code& ec,
                   const boost::function<bool(const wait&)>& selects);
  void shutdown() override;

  mutable std::mutex mutex_;
  util::duration elapsed_;
  std::list<wait> waits_;  // by due time
};

}  // namespace torv::test
