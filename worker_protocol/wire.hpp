#pragma once

#include <cstdint>
#include <streambuf>
#include <string>

#include <boost/optional.hpp>

#include "worker_protocol/messages.hpp"

// The bytes of the worker protocol, for both ends of a connection.
//
// An `append_` function adds one whole message to `out`. A `load_` function takes exactly one from
// `in`. It throws the archive error `input_stream_error` when `in` ends too soon, and
// `std::runtime_error` for bytes that are no such message; both are a `std::exception`.

namespace torv::worker_protocol {

/// The send buffer that both ends ask for, so that a large body or result seldom has to wait for
/// room. The system may grant less.
inline constexpr int socket_buffer_size = 1024 * 1024;

// The master's direction.

void append_request(std::string& out, const GetToken& request);
void append_request(std::string& out, const CreateContext& request);
void append_request(std::string& out, const DestroyContext& request);
void append_request(std::string& out, const StartWorkRequest& request);
void append_request(std::string& out, const Shutdown& request);

/// Announces the next `length` bytes of a call's body, of which there must be some.
void append_chunk_length(std::string& out, std::uint64_t length);
/// Ends a call's body before its announced length.
void append_abort_marker(std::string& out);

std::uint64_t load_token(std::streambuf& in);
maybe<ContextCreated> load_context_created(std::streambuf& in);
maybe<StartWorkResult> load_start_work_result(std::streambuf& in);

// The worker's direction.

any_request load_request(std::streambuf& in);

/// The number of body bytes that follow; none for the abort marker.
boost::optional<std::uint64_t> load_chunk_length(std::streambuf& in);

void append_token(std::string& out, std::uint64_t token);
void append_context_created(std::string& out, const maybe<ContextCreated>& reply);
void append_start_work_result(std::string& out, const maybe<StartWorkResult>& reply);

}  // namespace torv::worker_protocol
