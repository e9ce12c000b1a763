/*
 * Carries one call from its body to its response. A body of known length goes straight to start;
 * any other is spooled first, and on_body_spooled then starts the call with the size counted. Once
 * the broker supplies a request, two paths run side by side: the pump moves the body to the worker
 * and ends in release_body, and the result ends in on_request_finished. Each pending step holds a
 * reference to the call, which its handler takes over for as long as it runs.
 */
#include "src/front_end/http/function_call.hpp"

#include "src/front_end/http/error_mapping.hpp"

namespace torv::master::front_end {

function_call::function_call(request_broker::RequestBroker& broker, ProfileState& profile,
                             function_name name, http::request_context& request,
                             const http::ResponseHandler& respond, body_pump& pump)
    : ok_response(request.connection().io),
      broker_(broker),
      connection_(request.connection()),
      id_(request.request_id()),
      name_(std::move(name)),
      respond_(respond),
      profile_(profile, connection_, id_),
      body_(request.take_body()),
      pump_(pump) {}

void function_call::run(const boost::optional<std::size_t>& content_length) {
  if (content_length) return start(*content_length);
  const std::size_t limit = broker_.get_request_size_limit().value_or(default_spool_limit);
  spool_ = std::make_unique<body_spool>(connection_.io, limit);
  spool_->fill(body_.stream(),
               [self = shared_from_this()](const auto& ec) { self->on_body_spooled(ec); });
}

void function_call::on_body_spooled(const boost::system::error_code& ec) {
  // `failed` is asked as well as the code, so that the 413 answers the spool's own limit and not
  // the same code coming from the source.
  if (spool_->failed() && ec == boost::asio::error::message_size) {
    return refuse_and_close(
        413, "Request body exceeds size limit of " + std::to_string(spool_->limit()) + " bytes");
  }
  if (spool_->failed()) {
    return refuse_and_close(500, "Cannot store the request body: " + ec.message());
  }
  // End of file is the normal end of the source, but it also comes when the client breaks off;
  // at_end tells a whole body from a cut one.
  if (ec != boost::asio::error::eof || !body_.at_end()) {
    return refuse_and_close(400, "The request body is malformed or incomplete");
  }

  // The spool's handler runs this, not the dispatcher, so a refusal thrown by start is turned into
  // a response here.
  try {
    start(spool_->size());
  } catch (const http::do_not_continue& refusal) {
    respond_(refusal.answer());
  }
}

void function_call::refuse_and_close(unsigned status, const std::string& message) {
  // The mark has to be set while the body is still held, as release_body gives it up.
  body_.close_after_request();
  release_body();
  respond_(make_error_response_with_log(connection_, id_, status, message));
}

void function_call::start(std::size_t size) {
  profile_.arrived(name_.component_as_sent, name_.function);
  // Taken before the broker is called, because the handler ends this hold and may run before
  // start_request returns.
  starting_.begin(this);
  try {
    broker_.start_request(name_.component, name_.function, id_, size,
                          [this](const auto& ec, const auto& make_request) {
                            const boost::intrusive_ptr<function_call> self = starting_.end();
                            on_request_started(ec, make_request);
                          });
  } catch (...) {
    // The handler will never be called; whoever runs this holds the call still.
    starting_.end();
    profile_.start_threw();
    release_body();
    rethrow_as_refusal();
  }
}

void function_call::rethrow_as_refusal() const {
  try {
    // A bare throw needs an exception in flight, so this may be called only from inside a catch
    // block.
    throw;
  } catch (const boost::system::system_error& error) {
    BOOST_THROW_EXCEPTION(
        http::do_not_continue(map_error_to_response(connection_, id_, error.code())));
  } catch (const std::exception& error) {
    throw_do_not_continue(connection_, id_, 500, error.what());
  } catch (...) {
    throw_do_not_continue(connection_, id_, 500, "unknown error");
  }
}

void function_call::on_request_started(const boost::system::error_code& ec,
                                       const request_broker::request_factory_type& make_request) {
  if (ec) {
    profile_.failed_to_start(ec);
    respond_(map_error_to_response(connection_, id_, ec));
    return release_body();
  }

  // Begun before make_request, so that a result arriving at once finds its hold.
  awaiting_result_.begin(this);
  request_ = make_request([this](const auto& outcome, const auto& result) {
    const boost::intrusive_ptr<function_call> self = awaiting_result_.end();
    outcome_ = outcome;
    result_ = result;
    if (start_and_result_.arrive()) on_request_finished();
  });
  profile_.started(request_->get_worker_id());
  // Whichever of the start and the result arrives second finishes the call. If the result comes
  // first, its handler stores it and leaves the finishing to this line, after `started` has been
  // recorded.
  if (start_and_result_.arrive()) on_request_finished();
  pumping_.begin(this);
  pump_.emplace(*request_, spool_ ? *spool_ : body_.stream()).run([this](const auto&) {
    const boost::intrusive_ptr<function_call> self = pumping_.end();
    on_body_transferred();
  });
}

/// A worker that has failed says so in its result; only a body that broke off needs a word.
void function_call::on_body_transferred() {
  // Read before the reset destroys the task. Still fetching means that the source ended the
  // transfer; any other state means that the worker's side did.
  const bool source_ended = pump_->state() == util::asio::transfer_state::fetching;
  pump_.reset();
  if (!source_ended || (spool_ ? spool_->at_end() : body_.at_end())) return release_body();
  // Of 100 bytes announced, 60 came: the worker would wait for the rest, so its request is
  // aborted, and the body is held until that is done.
  request_->abort([self = shared_from_this()](const auto&) { self->release_body(); });
}

void function_call::release_body() {
  request_.reset();
  spool_.reset();
  // Last, because giving the body back lets the connection read its next request, whose call uses
  // the same pump.
  body_.reset();
}

void function_call::on_request_finished() {
  profile_.finished(outcome_, result_ ? result_->get_worker_id() : boost::none);
  if (outcome_) return respond_(map_error_to_response(connection_, id_, outcome_));
  // The call is itself the response from here on. Its stream methods dereference result_, so an
  // outcome without error must come with a result.
  respond_(this);
}

}  // namespace torv::master::front_end
