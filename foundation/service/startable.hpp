#pragma once

#include <iosfwd>
#include <string>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/logging/logger.hpp"
#include "foundation/util/completion_handler.hpp"
#include "foundation/util/intrusive_count.hpp"

namespace torv::service {

/// Asks a started component to stop.
using stop_type = boost::function<void()>;
/// Hears, once, that a component has stopped, and why.
using on_stopped_type = util::completion_handler;
/// Receives the function that withdraws an `on_stopped` again.
using on_connected_type = boost::function<void(const boost::function<void()>& cancel)>;
/// Registers an `on_stopped`. One that comes after the stop is called at once.
using when_stopped_type = boost::function<void(const on_stopped_type&, const on_connected_type&)>;
/// The outcome of a start. After a failure the two functions must not be called.
using on_started_type = boost::function<void(const boost::system::error_code&,
                                             const when_stopped_type&, const stop_type&)>;

namespace detail {

struct permanent_connection_t {
  void operator()(const boost::function<void()>&) const {}
};

}  // namespace detail

/// The `on_connected` of an observer that never withdraws.
inline constexpr detail::permanent_connection_t permanent_connection;

/// A named component that starts asynchronously, once, and later stops: on request or by itself.
/// The whole server is one graph of these.
///
/// Every function of the contract may be called from any thread, and may call back before it
/// returns. The `stop` that a start hands out keeps the component alive, so drop it after the stop.
class startable : public util::intrusive_count<startable> {
 public:
  virtual ~startable() = default;

  virtual void start(const on_started_type& on_started) = 0;

  /// Prints the component, and below it those that it is made of.
  virtual std::ostream& write(std::ostream& out) const;

  const std::string& name() const { return name_; }
  /// Empty for a startable that was built from its name alone.
  const boost::shared_ptr<logging::logger>& logger() const { return logger_; }

 protected:
  explicit startable(std::string name);
  /// Logs through a copy of `logger`, with its name as the attribute "service".
  startable(std::string name, const logging::logger& logger);

 private:
  const std::string name_;
  const boost::shared_ptr<logging::logger> logger_;
};

using startable_ptr = boost::intrusive_ptr<startable>;
using startable_factory = boost::function<startable_ptr()>;

}  // namespace torv::service
