#pragma once

#include <compare>
#include <iosfwd>

#include <boost/intrusive_ptr.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/uuid/uuid.hpp>

#include "foundation/logging/logger.hpp"
#include "foundation/service/sequence.hpp"
#include "foundation/util/property.hpp"
#include "foundation/util/thread/async_thread.hpp"
#include "src/common/profile_state.hpp"

namespace boost::asio::ssl {
class context;
}

namespace torv::master {

/// What the components share of the process. `main` fills it before the start and lends it to them;
/// it owns the streams and their mutexes, and outlives every component.
///
/// It has no lock. The HTTP front end sets the ports before it reports its start, and from then on
/// everything is only read.
struct ServerEnvironment {
  util::property<std::istream*> in;
  util::property<std::ostream*> out;
  util::property<std::ostream*> err;
  /// The ports that the listeners have really bound.
  util::property<boost::optional<unsigned short>> http_port;
  util::property<boost::optional<unsigned short>> https_port;
  /// Each is held while its stream is used. Who needs `in_mutex` and another takes it first.
  util::property<boost::mutex*> in_mutex;
  util::property<boost::mutex*> out_mutex;
  util::property<boost::mutex*> err_mutex;
  util::property<boost::shared_ptr<logging::logger>> logger;
  util::property<util::thread::async_thread_context> thread_scope_context;
  /// Empty without HTTPS.
  util::property<boost::shared_ptr<boost::asio::ssl::context>> ssl_context;
  util::property<boost::intrusive_ptr<ProfileState>> profile_state;
  util::property<boost::shared_ptr<service::sequence>> virtual_clock;
  /// Nil when the instance has none.
  util::property<boost::uuids::uuid> instance_uuid;

  // Field by field: shared objects by identity, the thread scope by whether it is active.
  bool operator==(const ServerEnvironment& other) const;
  std::weak_ordering operator<=>(const ServerEnvironment& other) const;
};

}  // namespace torv::master
