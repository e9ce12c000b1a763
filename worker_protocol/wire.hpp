#pragma once

#include <cstdint>
#include <stdexcept>
#include <streambuf>
#include <string>

#include <boost/optional.hpp>

#include "foundation/util/asio/serialize_task.hpp"
#include "worker_protocol/messages.hpp"

// The bytes of the worker protocol, for both ends of a connection.
//
// An `append_` function adds one whole message to `out`. A `load_` function looks for one at the
// front of `in`, the bytes that have arrived so far, in one piece or more: it fills `message` and
// says how many bytes that took, or that more must come, or that the bytes are no such message. In
// the last two cases `message` holds nothing of use.

namespace torv::worker_protocol {

using util::asio::load_outcome;
using received = util::asio::const_buffers;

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

load_outcome load_token(const received& in, std::uint64_t& message);
load_outcome load_context_created(const received& in, maybe<ContextCreated>& message);
load_outcome load_start_work_result(const received& in, maybe<StartWorkResult>& message);

// The worker's direction.

load_outcome load_request(const received& in, any_request& message);

/// The number of body bytes that follow; none for the abort marker.
load_outcome load_chunk_length(const received& in, boost::optional<std::uint64_t>& message);

void append_token(std::string& out, std::uint64_t token);
void append_context_created(std::string& out, const maybe<ContextCreated>& reply);
void append_start_work_result(std::string& out, const maybe<StartWorkResult>& reply);

// Either direction, read by a blocking reader.

/// Adds bytes of `in` to `bytes` until it holds `wanted`. False where `in` ends first.
bool read_more(std::streambuf& in, std::string& bytes, std::size_t wanted);

/// Takes one message from `in`, and no byte beyond it. Throws `std::runtime_error` where `in` ends
/// first, or the bytes are no such message.
template <class Message>
Message load_from(std::streambuf& in, load_outcome (*load)(const received&, Message&)) {
  Message message{};
  std::string bytes;
  for (;;) {
    const load_outcome found = load({boost::asio::buffer(bytes)}, message);
    if (found.what == load_outcome::verdict::loaded) return message;
    if (found.what == load_outcome::verdict::malformed) throw std::runtime_error(found.complaint);
    if (!read_more(in, bytes, found.size)) {
      throw std::runtime_error("the connection ended in the middle of a message");
    }
  }
}

}  // namespace torv::worker_protocol
