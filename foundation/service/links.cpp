#include "foundation/service/links.hpp"

#include <array>
#include <mutex>
#include <vector>

#include "foundation/service/basic_startable.hpp"
#include "foundation/service/wrappers.hpp"

namespace torv::service {
namespace {

/// Has no thread of its own: each event changes the state under the lock, and `advance` then makes
/// the calls that the new state asks for.
class member_link final : public basic_startable<member_link> {
 public:
  enum class order { serial, parallel };

  member_link(order order, const startable_ptr& first, const startable_ptr& second)
      : basic_startable(order == order::serial ? "serial_link" : "parallel_link"),
        serial_(order == order::serial),
        members_{{{first}, {second}}} {}

  std::ostream& write(std::ostream& out) const override {
    return detail::write_tree(out, name(), {first().service.get(), second().service.get()});
  }

 private:
  enum class phase { idle, starting, running, stopping, over };

  struct member {
    const startable_ptr service;
    phase state = phase::idle;
    stop_type stop;

    bool is_active() const { return state != phase::idle && state != phase::over; }
  };

  using lock_type = std::unique_lock<std::mutex>;
  using call_list = std::vector<boost::function<void()>>;

  const member& first() const { return members_[0]; }
  const member& second() const { return members_[1]; }

  void do_start(const on_started_type& on_started) override {
    lock_type lock(mutex_);
    on_started_ = on_started;
    advance(lock);
  }

  void on_member_started(member& member, const boost::system::error_code& ec,
                         const when_stopped_type& when_stopped, const stop_type& stop) {
    if (!ec) {
      when_stopped([self = shared_from_this(),
                    &member](const auto& outcome) { self->on_member_stopped(member, outcome); },
                   permanent_connection);
    }
    lock_type lock(mutex_);
    if (ec) {
      start_failed_ = true;
      end(member, ec);
    } else if (member.state == phase::starting) {
      member.state = phase::running;
      member.stop = stop;
    }
    ++starts_answered_;
    advance(lock);
  }

  void on_member_stopped(member& member, const boost::system::error_code& ec) {
    stop_type unused;  // may hold the last reference to something: released after the lock
    lock_type lock(mutex_);
    unused.swap(member.stop);
    end(member, ec);
    advance(lock);
  }

  void request_stop() {
    lock_type lock(mutex_);
    stopping_ = true;
    advance(lock);
  }

  void end(member& member, const boost::system::error_code& ec) {
    member.state = phase::over;
    stopping_ = true;
    if (!error_) error_ = ec;
  }

  void advance(lock_type& lock) {
    call_list calls;
    plan_starts(calls);
    // Until both starts have been answered there is nobody to tell of a stop.
    if (starts_answered_ == starts_made_) {
      if (stopping_) plan_stops(calls);
      plan_reports(calls);
    }
    const auto self = shared_from_this();
    lock.unlock();
    for (const auto& call : calls) call();
  }

  void plan_starts(call_list& calls) {
    for (member& member : members_) {
      const bool must_wait = serial_ && starts_answered_ < starts_made_;
      if (member.state != phase::idle || must_wait || start_failed_) continue;
      member.state = phase::starting;
      ++starts_made_;
      calls.emplace_back([this, &member] {
        member.service->start([self = shared_from_this(), &member](const auto&... outcome) {
          self->on_member_started(member, outcome...);
        });
      });
    }
  }

  void plan_stops(call_list& calls) {
    for (member& member : members_) {
      const bool must_wait = serial_ && &member == &first() && second().is_active();
      if (member.state != phase::running || must_wait) continue;
      member.state = phase::stopping;
      calls.push_back(util::take(member.stop));
    }
  }

  void plan_reports(call_list& calls) {
    const bool over = !first().is_active() && !second().is_active();
    if (on_started_ && (over || !start_failed_)) {
      const auto ec = start_failed_ ? error_ : boost::system::error_code();
      calls.emplace_back([this, ec, on_started = util::take(on_started_)] {
        handle_start_result(on_started, ec, [self = shared_from_this()] { self->request_stop(); });
      });
    }
    if (over) calls.emplace_back([this, ec = error_] { signal_stopped(ec); });
  }

  const bool serial_;
  std::mutex mutex_;
  std::array<member, 2> members_;
  on_started_type on_started_;
  int starts_made_ = 0;
  int starts_answered_ = 0;
  bool start_failed_ = false;
  bool stopping_ = false;
  boost::system::error_code error_;
};

startable_ptr make_link(member_link::order order, const startable_ptr& first,
                        const startable_ptr& second) {
  if (!first) return second;
  if (!second) return first;
  return new member_link(order, first, second);
}

}  // namespace

startable_ptr serial_link(const startable_ptr& first, const startable_ptr& second) {
  return make_link(member_link::order::serial, first, second);
}

startable_ptr parallel_link(const startable_ptr& first, const startable_ptr& second) {
  return make_link(member_link::order::parallel, first, second);
}

}  // namespace torv::service
