#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/uuid/uuid.hpp>

#include "foundation/service/basic_startable.hpp"
#include "foundation/util/property.hpp"
#include "src/request_broker/request_broker.hpp"

// Calls that a client starts and asks about later. These are the records and interfaces for a
// program that embeds the library: the server implements none of them. Times are those of a virtual
// clock.

namespace torv::util::signals {
template <class Signature>
class concurrent_latching_signal;
}

namespace torv::master::request_broker {

enum class AsyncRequestState : std::int32_t {
  reading,
  in_queue,
  processing,
  ready,
  cancelled,
  error,
  deleted,
  unknown,
};

struct AsyncRequestInfo {
  using modified_signal = util::signals::concurrent_latching_signal<void(long)>;

  util::property<AsyncRequestState> state;
  util::property<boost::shared_ptr<modified_signal>> last_modified;
  util::property<boost::optional<unsigned long>> worker;

  std::weak_ordering operator<=>(const AsyncRequestInfo&) const = default;
};

/// Selects the requests that have changed after `since`.
struct AsyncRequestQuery {
  util::property<long> since;
  util::property<std::vector<std::string>> clients;
  util::property<std::vector<boost::uuids::uuid>> requests;
  util::property<boost::optional<bool>> is_done;

  std::weak_ordering operator<=>(const AsyncRequestQuery&) const = default;
};

class AsyncRequest : public util::intrusive_count<AsyncRequest> {
 public:
  virtual ~AsyncRequest() = default;

  virtual boost::uuids::uuid id() const = 0;
  virtual std::string client() const = 0;
  virtual zu::ustring component() const = 0;
  virtual std::string function() const = 0;
  virtual long created() const = 0;
  virtual AsyncRequestInfo info() const = 0;
  virtual boost::intrusive_ptr<Request> body() = 0;
  virtual void get_response(const response_handler_type& handler) = 0;
  virtual void cancel() = 0;
  virtual void remove() = 0;
};

struct AsyncRequestUpdates;
using updates_handler_type =
    boost::function<void(const boost::system::error_code&, const AsyncRequestUpdates&)>;

/// A standing query.
class AsyncRequestSubscription : public util::intrusive_count<AsyncRequestSubscription> {
 public:
  virtual ~AsyncRequestSubscription() = default;

  virtual boost::uuids::uuid id() const = 0;
  virtual AsyncRequestQuery query() const = 0;
  virtual void wait_for_updates(long since, const updates_handler_type& handler) = 0;
  virtual void unsubscribe() = 0;
};

/// All that has happened up to `current_time`, each list in the order of its times.
struct AsyncRequestUpdates {
  template <class T>
  using timeline = util::property<std::vector<std::pair<long, T>>>;

  util::property<long> current_time;
  timeline<boost::intrusive_ptr<AsyncRequest>> updated;
  timeline<boost::uuids::uuid> deleted;
  timeline<boost::intrusive_ptr<AsyncRequestSubscription>> unsubscribed;

  /// Adds `source`, which need not be in order, to `target`, and cuts that back to the time up to
  /// which both are complete.
  static void merge(const AsyncRequestUpdates& source, AsyncRequestUpdates& target);

  std::weak_ordering operator<=>(const AsyncRequestUpdates&) const = default;
};

class AsyncRequestManager : public service::basic_startable<AsyncRequestManager> {
 public:
  virtual boost::intrusive_ptr<AsyncRequest> create_request(const std::string& client,
                                                            const zu::ustring& component,
                                                            const std::string& function,
                                                            std::size_t request_size) = 0;
  virtual boost::intrusive_ptr<AsyncRequest> find_request(const boost::uuids::uuid& id) = 0;
  virtual void get_updates(const AsyncRequestQuery& query, const updates_handler_type& handler) = 0;
  virtual boost::intrusive_ptr<AsyncRequestSubscription> subscribe(
      const AsyncRequestQuery& query) = 0;
  virtual boost::intrusive_ptr<AsyncRequestSubscription> find_subscription(
      const boost::uuids::uuid& id) = 0;

 protected:
  AsyncRequestManager() : basic_startable("async-request-manager", logging::logger()) {}
};

}  // namespace torv::master::request_broker
