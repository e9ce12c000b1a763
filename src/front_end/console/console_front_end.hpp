#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <boost/thread/mutex.hpp>

#include "foundation/service/io_service_startable.hpp"
#include "src/request_broker/request_broker.hpp"

namespace torv::master::front_end {

/// Lets an operator call functions from the standard streams, one call at a time.
///
/// It reads with blocking reads on its strand, so it wants an I/O service to itself. It stops only
/// by itself: with success at an empty line or the end of the input, else with a master error code.
class ConsoleFrontEnd final : public service::io_service_startable<ConsoleFrontEnd> {
 public:
  ConsoleFrontEnd(service::io_service_context& context,
                  boost::intrusive_ptr<request_broker::RequestBroker> broker,
                  boost::mutex* in_mutex, boost::mutex* out_mutex, std::istream* in,
                  std::ostream* out);

 private:
  using request_factory = request_broker::request_factory_type;
  using response_ptr = boost::intrusive_ptr<request_broker::Response>;

  void start_on_strand(const service::on_started_type& on_started) override;

  void read_next_command();
  void admin_mode();
  std::optional<std::vector<double>> read_inputs(std::string first);
  std::string prompt(const char* text);

  void handle_request_started(const boost::system::error_code& ec, const request_factory& factory);
  void handle_request_written(const boost::system::error_code& ec, std::size_t count);
  void handle_response(const boost::system::error_code& ec, const response_ptr& response);
  void read_response_data();
  void handle_response_data(const boost::system::error_code& ec,
                            const util::asio::const_buffers& buffers);
  void log_step(const boost::system::error_code& ec, const char* done, const char* failed) const;
  void continue_or_stop();
  void finish(const boost::system::error_code& ec);

  /// Posted, since a worker may answer inside the call that asks.
  auto step(auto member) { return callback<util::asio::using_post>(member); }

  std::optional<util::asio::work_guard> work_;  // the thread must wait for a call's answer
  const boost::intrusive_ptr<request_broker::RequestBroker> broker_;
  boost::mutex& in_mutex_;  // taken before `out_mutex_`
  boost::mutex& out_mutex_;
  std::istream& in_;
  std::ostream& out_;

  // The call under way.
  std::string request_bytes_;
  std::string response_bytes_;
  response_ptr response_;
  bool writing_request_ = false;
  bool reading_response_ = false;
  bool failed_ = false;
};

}  // namespace torv::master::front_end
