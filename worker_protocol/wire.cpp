#include "worker_protocol/wire.hpp"

#include <array>
#include <bit>
#include <concepts>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/throw_exception.hpp>

// A message is one binary archive as version 8 of Boost.Serialization wrote it. Later versions lay
// out the header, optionals and variants differently, and have stopped checking class versions. So
// the archives carry only the primitives here, and every shape is spelled out.

namespace torv::worker_protocol {
namespace {

static_assert(std::endian::native == std::endian::little, "archives hold numbers in native form");

constexpr unsigned archive_flags = boost::archive::no_header | boost::archive::no_codecvt;

constexpr std::string_view signature = "serialization::archive";
constexpr std::uint16_t library_version = 8;
/// The sizes of int, long, float and double, then an int 1 that shows the byte order.
constexpr std::string_view machine("\4\10\4\10\1\0\0\0", 8);

// A longer string is refused before any memory is set aside for it.
constexpr std::size_t longest_string_in_reply = 16 * 1024;
constexpr std::size_t longest_string_in_request = 1024 * 1024;

// The alternatives of the two variants. No request has the number 0.
enum class request_kind : std::int32_t {
  get_token = 1,
  create_context,
  destroy_context,
  start_work,
  shutdown
};
enum class reply_kind : std::int32_t { error, value };

constexpr char abort_flag = 1;

void require(bool condition, const char* complaint) {
  if (!condition) BOOST_THROW_EXCEPTION(std::runtime_error(complaint));
}

// Making an archive builds a locale, which costs more than a whole message. One that carries only
// primitives has no state, so each thread keeps one for either direction and points it at the
// message in hand.

boost::archive::binary_oarchive& archive_into(std::string& out) {
  struct sink : std::streambuf {
    std::streamsize xsputn(const char* data, std::streamsize size) override {
      target->append(data, static_cast<std::size_t>(size));
      return size;
    }

    std::string* target = nullptr;
    boost::archive::binary_oarchive archive{*this, archive_flags};
  };
  thread_local sink kept;
  kept.target = &out;
  return kept.archive;
}

boost::archive::binary_iarchive& archive_over(std::streambuf& in) {
  struct source : std::streambuf {
    std::streamsize xsgetn(char* data, std::streamsize size) override {
      return origin->sgetn(data, size);
    }

    std::streambuf* origin = nullptr;
    boost::archive::binary_iarchive archive{*this, archive_flags};
  };
  thread_local source kept;
  kept.origin = &in;
  return kept.archive;
}

/// Writes one message.
class writer {
 public:
  explicit writer(std::string& out) : archive_(archive_into(out)) {
    fields(signature, library_version);
    archive_.save_binary(machine.data(), machine.size());
  }

  void fields(const auto&... values) { (save(values), ...); }

  /// An object of a class begins with its tracking flag and its version.
  void object(const auto&... members) { fields(false, std::uint32_t{0}, members...); }

  /// A variant of optionals, of which one is set.
  void request(request_kind kind, const auto&... members) {
    object(static_cast<std::int32_t>(kind));
    begin_optional(true);
    object(members...);
  }

 private:
  void begin_optional(bool set) {
    object(set);
    if (set) save(std::uint32_t{0});  // the version of the item
  }

  void save(std::integral auto number) { archive_ << number; }

  void save(std::string_view text) {
    save(std::uint64_t{text.size()});
    archive_.save_binary(text.data(), text.size());
  }

  template <class T>
  void save(const boost::optional<T>& item) {
    begin_optional(item.has_value());
    if (item) save(*item);
  }

  template <class T>
  void save(const maybe<T>& reply) {
    object();  // a class whose one member is the variant
    object(static_cast<std::int32_t>(reply.index()));
    std::visit([this](const auto& alternative) { this->save(alternative); }, reply);
  }

  void save(const service::work_id_type& id) { object(id.value()); }
  void save(const error_code& error) { object(error.value()); }
  void save(const ContextCreated& reply) { object(reply.work_context()); }
  void save(const StartWorkResult& reply) { object(reply.length(), reply.reserved()); }

  boost::archive::binary_oarchive& archive_;
};

/// Reads one message, and believes none of it unchecked.
class reader {
 public:
  reader(std::streambuf& in, std::size_t longest_string)
      : archive_(archive_over(in)), longest_string_(longest_string) {
    require(next<std::uint64_t>() == signature.size() && next_bytes_are(signature),
            "not a binary archive");
    require(next<std::uint16_t>() >= library_version, "the archive's version is too old");
    require(next_bytes_are(machine), "the archive is of another kind of machine");
  }

  template <class T>
  T next() {
    return load(std::type_identity<T>());
  }

  /// Reads the start of an object, then its members, and makes a `T` of them.
  template <class T, class... Members>
  T object() {
    begin_object();
    return T{next<Members>()...};
  }

  any_request request() {
    const auto kind = object<request_kind, std::int32_t>();
    require(begin_optional(), "an empty request");
    switch (kind) {
      case request_kind::get_token: return object<GetToken>();
      case request_kind::create_context:
        return object<CreateContext, std::string, boost::optional<service::work_id_type>>();
      case request_kind::destroy_context: return object<DestroyContext, std::uint64_t>();
      case request_kind::start_work:
        return object<StartWorkRequest, std::uint64_t, std::string, service::work_id_type,
                      boost::optional<std::uint64_t>, boost::optional<std::string>>();
      case request_kind::shutdown: return object<Shutdown>();
    }
    BOOST_THROW_EXCEPTION(std::runtime_error("an unknown request"));
  }

 private:
  bool next_bytes_are(std::string_view expected) {
    std::array<char, signature.size()> bytes;
    archive_.load_binary(bytes.data(), expected.size());
    return std::string_view(bytes.data(), expected.size()) == expected;
  }

  void begin_object() {
    require(next<std::uint8_t>() == 0, "a tracked object");
    require(next<std::uint32_t>() == 0, "an unsupported class version");
  }

  bool begin_optional() {
    const auto set = object<std::uint8_t, std::uint8_t>();
    require(set <= 1, "an optional that is neither set nor empty");
    if (set) next<std::uint32_t>();  // the version of the item
    return set;
  }

  template <std::integral Number>
  Number load(std::type_identity<Number>) {
    Number number = 0;
    archive_ >> number;
    return number;
  }

  std::string load(std::type_identity<std::string>) {
    const auto size = next<std::uint64_t>();
    require(size <= longest_string_, "a string that is too long");
    std::string text(size, '\0');
    archive_.load_binary(text.data(), size);
    return text;
  }

  template <class T>
  boost::optional<T> load(std::type_identity<boost::optional<T>>) {
    if (!begin_optional()) return boost::none;
    return next<T>();
  }

  template <class T>
  maybe<T> load(std::type_identity<maybe<T>>) {
    begin_object();
    const auto kind = object<reply_kind, std::int32_t>();
    if (kind == reply_kind::error) return object<error_code, std::int32_t>();
    require(kind == reply_kind::value, "an unknown kind of reply");
    return next<T>();
  }

  service::work_id_type load(std::type_identity<service::work_id_type>) {
    return object<service::work_id_type, std::uint64_t>();
  }

  ContextCreated load(std::type_identity<ContextCreated>) {
    return object<ContextCreated, std::uint64_t>();
  }

  StartWorkResult load(std::type_identity<StartWorkResult>) {
    return object<StartWorkResult, boost::optional<std::uint64_t>, boost::optional<std::string>>();
  }

  boost::archive::binary_iarchive& archive_;
  const std::size_t longest_string_;
};

template <class Reply>
Reply load_reply(std::streambuf& in) {
  return reader(in, longest_string_in_reply).next<Reply>();
}

/// The framing of a body lies outside any archive.
template <class Number>
Number load_raw(std::streambuf& in) {
  using boost::archive::archive_exception;
  Number number = 0;
  if (in.sgetn(reinterpret_cast<char*>(&number), sizeof number) != sizeof number) {
    BOOST_THROW_EXCEPTION(archive_exception(archive_exception::input_stream_error));
  }
  return number;
}

}  // namespace

void append_request(std::string& out, const GetToken&) {
  writer(out).request(request_kind::get_token);
}

void append_request(std::string& out, const CreateContext& request) {
  writer(out).request(request_kind::create_context, request.name(), request.work_id());
}

void append_request(std::string& out, const DestroyContext& request) {
  writer(out).request(request_kind::destroy_context, request.work_context());
}

void append_request(std::string& out, const StartWorkRequest& request) {
  writer(out).request(request_kind::start_work, request.work_context(), request.work_type(),
                      request.work_id(), request.content_length(), request.reserved());
}

void append_request(std::string& out, const Shutdown&) {
  writer(out).request(request_kind::shutdown);
}

void append_chunk_length(std::string& out, std::uint64_t length) {
  out.append(reinterpret_cast<const char*>(&length), sizeof length);
}

void append_abort_marker(std::string& out) {
  append_chunk_length(out, 0);
  out.push_back(abort_flag);
}

std::uint64_t load_token(std::streambuf& in) { return load_reply<std::uint64_t>(in); }

maybe<ContextCreated> load_context_created(std::streambuf& in) {
  return load_reply<maybe<ContextCreated>>(in);
}

maybe<StartWorkResult> load_start_work_result(std::streambuf& in) {
  return load_reply<maybe<StartWorkResult>>(in);
}

any_request load_request(std::streambuf& in) {
  return reader(in, longest_string_in_request).request();
}

boost::optional<std::uint64_t> load_chunk_length(std::streambuf& in) {
  if (const auto length = load_raw<std::uint64_t>(in)) return length;
  require(load_raw<char>(in) == abort_flag, "an empty chunk that is not the abort marker");
  return boost::none;
}

void append_token(std::string& out, std::uint64_t token) { writer(out).fields(token); }

void append_context_created(std::string& out, const maybe<ContextCreated>& reply) {
  writer(out).fields(reply);
}

void append_start_work_result(std::string& out, const maybe<StartWorkResult>& reply) {
  writer(out).fields(reply);
}

}  // namespace torv::worker_protocol
