#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include <boost/optional.hpp>

#include "foundation/service/work_id.hpp"
#include "worker_protocol/error_code.hpp"

/// What the master and a worker say to each other; docs/worker_protocol.md tells the whole story.
namespace torv::worker_protocol {

/// Draws the worker's token as a bare number.
struct GetToken {
  bool operator==(const GetToken&) const = default;
};

/// Asks for the component in the folder `name` to be loaded. Draws a `maybe<ContextCreated>`.
class CreateContext {
 public:
  CreateContext(std::string name, const boost::optional<service::work_id_type>& work_id)
      : name_(std::move(name)), work_id_(work_id) {}

  const std::string& name() const { return name_; }
  /// The call that needs the context.
  const boost::optional<service::work_id_type>& work_id() const { return work_id_; }

  bool operator==(const CreateContext&) const = default;

 private:
  std::string name_;
  boost::optional<service::work_id_type> work_id_;
};

/// Draws no reply.
class DestroyContext {
 public:
  explicit DestroyContext(std::uint64_t work_context) : work_context_(work_context) {}

  std::uint64_t work_context() const { return work_context_; }

  bool operator==(const DestroyContext&) const = default;

 private:
  std::uint64_t work_context_;
};

/// Calls the function `work_type`. The body follows in chunks, and draws a
/// `maybe<StartWorkResult>`.
class StartWorkRequest {
 public:
  StartWorkRequest(std::uint64_t work_context, std::string work_type,
                   const service::work_id_type& work_id,
                   const boost::optional<std::uint64_t>& content_length,
                   boost::optional<std::string> reserved = {})
      : work_context_(work_context),
        work_type_(std::move(work_type)),
        work_id_(work_id),
        content_length_(content_length),
        reserved_(std::move(reserved)) {}

  std::uint64_t work_context() const { return work_context_; }
  void work_context(std::uint64_t context) { work_context_ = context; }
  const std::string& work_type() const { return work_type_; }
  const service::work_id_type& work_id() const { return work_id_; }
  /// Without one the call has no body.
  const boost::optional<std::uint64_t>& content_length() const { return content_length_; }
  const boost::optional<std::string>& reserved() const { return reserved_; }

  bool operator==(const StartWorkRequest&) const = default;

 private:
  std::uint64_t work_context_;
  std::string work_type_;
  service::work_id_type work_id_;
  boost::optional<std::uint64_t> content_length_;
  boost::optional<std::string> reserved_;
};

/// Asks the worker to exit. Draws no reply.
struct Shutdown {
  bool operator==(const Shutdown&) const = default;
};

using any_request =
    std::variant<GetToken, CreateContext, DestroyContext, StartWorkRequest, Shutdown>;

class ContextCreated {
 public:
  explicit ContextCreated(std::uint64_t work_context) : work_context_(work_context) {}

  std::uint64_t work_context() const { return work_context_; }

  bool operator==(const ContextCreated&) const = default;

 private:
  std::uint64_t work_context_;
};

/// `length` raw bytes of result follow it; none where it has no length.
class StartWorkResult {
 public:
  explicit StartWorkResult(const boost::optional<std::uint64_t>& length,
                           boost::optional<std::string> reserved = {})
      : length_(length), reserved_(std::move(reserved)) {}

  const boost::optional<std::uint64_t>& length() const { return length_; }
  const boost::optional<std::string>& reserved() const { return reserved_; }

  bool operator==(const StartWorkResult&) const = default;

 private:
  boost::optional<std::uint64_t> length_;
  boost::optional<std::string> reserved_;
};

/// A reply: the worker's error, or the value that was asked for.
template <class T>
using maybe = std::variant<error_code, T>;

}  // namespace torv::worker_protocol
