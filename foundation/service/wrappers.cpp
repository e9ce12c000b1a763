#include "foundation/service/wrappers.hpp"

#include <sstream>

#include "foundation/service/stop_notifier.hpp"
#include "foundation/service/text_block.hpp"

namespace torv::service {
namespace {

class call_while_starting_wrapper final : public wrapped_startable<> {
 public:
  call_while_starting_wrapper(const startable_ptr& subordinate, boost::function<void()> action)
      : wrapped_startable("call_while_starting_wrapper", subordinate), action_(std::move(action)) {}

  void start(const on_started_type& on_started) override {
    const auto action = action_;  // the completion may release this wrapper
    startable_ptr(subordinate())->start(on_started);
    action();
  }

 private:
  const boost::function<void()> action_;
};

class call_when_stopped_wrapper final : public wrapped_startable<> {
 public:
  call_when_stopped_wrapper(const startable_ptr& subordinate, on_stopped_type action)
      : wrapped_startable("call_when_stopped", subordinate), action_(std::move(action)) {}

  void start(const on_started_type& on_started) override {
    subordinate()->start(
        [action = action_, on_started](const auto& ec, const auto& when_stopped, const auto& stop) {
          if (ec) return on_started(ec, {}, {});
          const auto notifier = util::make_intrusive<concurrent_stop_notifier>();
          when_stopped(
              [action, notifier](const boost::system::error_code& outcome) {
                action(outcome);
                notifier->signal_stopped(outcome);
              },
              permanent_connection);
          on_started(ec, notifier->when_stopped(), stop);
        });
  }

 private:
  const on_stopped_type action_;
};

}  // namespace

std::ostream& detail::write_tree(std::ostream& out, const std::string& name,
                                 std::initializer_list<const startable*> members) {
  std::string tree = name;
  for (const startable* member : members) {
    std::ostringstream printout;
    member->write(printout);
    const auto branch = place_above(alignment::left, "+--", place_beside("| ", printout.str()));
    tree = place_above(alignment::left, tree, branch);
  }
  return out << tree;
}

startable_ptr call_while_starting(const startable_ptr& subordinate,
                                  boost::function<void()> action) {
  return new call_while_starting_wrapper(subordinate, std::move(action));
}

startable_ptr call_when_stopped(const startable_ptr& subordinate, on_stopped_type action) {
  return new call_when_stopped_wrapper(subordinate, std::move(action));
}

}  // namespace torv::service
