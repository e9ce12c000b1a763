#pragma once

#include <string>

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace torv::master::request_broker {

/// The broker's own failures. Their values and texts are public and must not change.
struct error_code {
  static const boost::system::error_category& get_category();

  static const boost::system::error_code& success();
  static const boost::system::error_code& component_not_found();
  static const boost::system::error_code& request_too_large();
  static const boost::system::error_code& serialization_error();
  static const boost::system::error_code& shutting_down();
  static const boost::system::error_code& no_match();
};

// What `RequestBroker::start_request` throws. The text is the code's message and nothing else.

class BrokerError : public boost::system::system_error {
 public:
  explicit BrokerError(const boost::system::error_code& ec)
      : system_error(ec), message_(ec.message()) {}

  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

struct RequestTooLarge : BrokerError {
  RequestTooLarge() : BrokerError(error_code::request_too_large()) {}
};

struct ComponentNotFound : BrokerError {
  ComponentNotFound() : BrokerError(error_code::component_not_found()) {}
};

}  // namespace torv::master::request_broker
