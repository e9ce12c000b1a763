#pragma once

#include <string>
#include <utility>

#include "foundation/service/basic_startable.hpp"
#include "foundation/util/asio/callback_target.hpp"

namespace torv::service {

/// An I/O service with the logger and the name that its components go by. It outlives them.
class io_service_context {
 public:
  io_service_context(boost::asio::io_context& io_service, logging::logger logger, std::string name)
      : io_service_(io_service), logger_(std::move(logger)), name_(std::move(name)) {}

  boost::asio::io_context& io_service() const { return io_service_; }
  const logging::logger& logger() const { return logger_; }
  const std::string& name() const { return name_; }

 private:
  boost::asio::io_context& io_service_;
  logging::logger logger_;
  std::string name_;
};

/// A startable with a strand and a logger from its context. `T` writes `do_start`.
template <class T>
class abstract_io_service_startable : public basic_startable<T>,
                                      public util::asio::callback_target<T> {
 protected:
  abstract_io_service_startable(io_service_context& context, std::string name)
      : basic_startable<T>(std::move(name), context.logger()),
        util::asio::callback_target<T>(context.io_service()),
        context_(context) {}

  io_service_context& context() const { return context_; }

 private:
  io_service_context& context_;
};

/// A startable that does everything on its strand, its start included. `T` writes
/// `start_on_strand`.
template <class T>
class io_service_startable : public abstract_io_service_startable<T> {
 protected:
  io_service_startable(io_service_context& context, std::string name)
      : abstract_io_service_startable<T>(context, std::move(name)) {}

  virtual void start_on_strand(const on_started_type& on_started) = 0;

 private:
  void do_start(const on_started_type& on_started) final {
    this->call_on_strand(&io_service_startable::start_on_strand, on_started);
  }
};

}  // namespace torv::service
