#include "runtime/worker/worker.hpp"

#include <climits>
#include <cstdio>
#include <iostream>

#include "foundation/zu/ustring.hpp"
#include "worker_protocol/wire.hpp"

namespace torv::runtime {
namespace {

using namespace worker_protocol;

/// Protobuf's own limit.
constexpr std::uint64_t largest_message = INT_MAX;

/// One large call must not make the worker look large for ever.
void clear_for_next_call(std::string& buffer) {
  constexpr std::size_t largest_kept = 4 * 1024 * 1024;
  buffer.clear();
  if (buffer.capacity() > largest_kept) buffer.shrink_to_fit();
}

void flush_what_was_printed() {
  std::cout.flush();
  std::clog.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

void report_exception(const component& component, const std::string& function, const char* message,
                      zeb::Result& result) {
  result.Clear();
  auto& error = *result.mutable_error();
  error.set_message(zu::to_valid_utf8(message));
  auto& frame = *error.add_stack();
  frame.set_file(component.library_name());
  frame.set_name(function);
  frame.set_line(0);
}

}  // namespace

void worker::serve() {
  while (!shutting_down_ && !master_.at_end()) {
    std::visit([this](const auto& request) { handle(request); }, load_from(master_, load_request));
    flush_what_was_printed();
    master_.send(reply_);
    clear_for_next_call(reply_);
    clear_for_next_call(body_);
  }
}

void worker::handle(const GetToken&) { append_token(reply_, options_.token); }

void worker::handle(const CreateContext& request) {
  try {
    contexts_.try_emplace(next_context_, request.name());
    append_context_created(reply_, ContextCreated(next_context_++));
  } catch (const std::exception& error) {
    std::cerr << "cannot load the component in '" << request.name() << "': " << error.what()
              << '\n';
    append_context_created(reply_, error_code::create_context_error());
  }
}

void worker::handle(const DestroyContext& request) { contexts_.erase(request.work_context()); }

void worker::handle(const StartWorkRequest& request) {
  zeb::Result result;
  error_code verdict = read_body(request.content_length().value_or(0));
  if (verdict == error_code::success()) verdict = call(request, result);
  if (verdict != error_code::success()) return append_start_work_result(reply_, verdict);

  const std::uint64_t length = result.ByteSizeLong();
  if (length > largest_message || !result.IsInitialized()) {
    return append_start_work_result(reply_, error_code::return_type_not_supported());
  }
  append_start_work_result(reply_, StartWorkResult(length));
  result.AppendPartialToString(&reply_);
}

void worker::handle(const Shutdown&) { shutting_down_ = true; }

/// A body that is too large is read to its end all the same, or it would pass for requests.
error_code worker::read_body(std::uint64_t length) {
  const bool wanted =
      length <= std::min(largest_message, options_.request_size_limit.value_or(largest_message));
  while (length > 0) {
    master_.expect(length);
    const auto chunk = load_from(master_, load_chunk_length);
    if (!chunk) return error_code::work_request_aborted();
    if (*chunk > length) throw std::runtime_error("a body is longer than it was announced");
    length -= *chunk;
    for (std::uint64_t left = *chunk; left > 0;) {
      const std::string_view bytes = master_.take_some(left);
      if (wanted) body_ += bytes;
      left -= bytes.size();
    }
  }
  return wanted ? error_code::success() : error_code::malformed_request();
}

error_code worker::call(const StartWorkRequest& request, zeb::Result& result) {
  const auto context = contexts_.find(request.work_context());
  if (context == contexts_.end()) return error_code::work_context_invalid();
  const component& component = context->second;
  const zeb::function* const function = component.find(request.work_type());
  if (!function) return error_code::work_type_error();

  // In two steps, or protobuf would log every malformed body that a client cares to send.
  zeb::Params params;
  if (!params.ParsePartialFromString(body_) || !params.IsInitialized()) {
    return error_code::malformed_request();
  }

  try {
    (*function)(params, result);
  } catch (const std::exception& error) {
    report_exception(component, request.work_type(), error.what(), result);
  } catch (...) {
    report_exception(component, request.work_type(), "unknown exception", result);
  }
  if (options_.hide_error_stack && result.has_error()) result.mutable_error()->clear_stack();
  return error_code::success();
}

}  // namespace torv::runtime
