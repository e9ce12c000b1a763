#include "worker_protocol/wire.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstring>
#include <string_view>
#include <type_traits>

// A message is laid out as version 8 of Boost.Serialization wrote a binary archive of it, which
// workers in other languages read without that library. Only the primitives below occur, and every
// shape is spelled out.

namespace torv::worker_protocol {
namespace {

static_assert(std::endian::native == std::endian::little, "the wire holds numbers in native form");

constexpr std::string_view signature = "serialization::archive";
constexpr std::uint16_t library_version = 8;
/// The sizes of int, long, float and double, then an int 1 that shows the byte order.
constexpr std::string_view machine("\4\10\4\10\1\0\0\0", 8);
/// The signature as a message begins with it: its length, then its bytes.
constexpr auto signature_field = [] {
  std::array<char, sizeof(std::uint64_t) + signature.size()> field{};
  field[0] = static_cast<char>(signature.size());
  std::copy(signature.begin(), signature.end(), field.begin() + sizeof(std::uint64_t));
  return field;
}();
constexpr std::size_t header_size =
    signature_field.size() + sizeof library_version + machine.size();
/// An object's tracking flag and class version, both 0.
constexpr std::string_view object_start("\0\0\0\0\0", 5);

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

/// Lays one message out, field by field, as bytes for `Sink`: first one that counts them, then one
/// that writes them into room made for them all, so that writing checks no room.
template <class Sink>
class writer {
 public:
  explicit writer(Sink& sink) : sink_(sink) {}

  /// A message begins with the header.
  void message(const auto&... values) {
    fields(signature, library_version);
    sink_.bytes(machine);
    fields(values...);
  }

  /// A message that is a variant of optionals, of which one is set.
  void request(request_kind kind, const auto&... members) {
    message();
    object(static_cast<std::int32_t>(kind));
    begin_optional(true);
    object(members...);
  }

 private:
  void fields(const auto&... values) { (save(values), ...); }

  /// An object of a class begins with its tracking flag and its version.
  void object(const auto&... members) {
    sink_.bytes(object_start);
    fields(members...);
  }

  void begin_optional(bool set) {
    object(set);
    if (set) save(std::uint32_t{0});  // the version of the item
  }

  void save(std::integral auto number) {
    sink_.bytes(std::string_view(reinterpret_cast<const char*>(&number), sizeof number));
  }

  void save(std::string_view text) {
    save(std::uint64_t{text.size()});
    sink_.bytes(text);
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

  Sink& sink_;
};

struct byte_count {
  void bytes(std::string_view data) { size += data.size(); }
  std::size_t size = 0;
};

struct byte_filling {
  // Inlined, a copy of a known size is a move or two.
  [[gnu::always_inline]] void bytes(std::string_view data) {
    std::memcpy(at, data.data(), data.size());
    at += data.size();
  }
  char* at;
};

/// Adds the message that `lay_out` gives a writer to the end of `out`.
void append(std::string& out, const auto& lay_out) {
  byte_count count;
  writer counting(count);
  lay_out(counting);
  const std::size_t start = out.size();
  out.resize(start + count.size);
  byte_filling filling{out.data() + start};
  writer writing(filling);
  lay_out(writing);
}

/// Reads one message from the front of the bytes that have arrived, and believes none of it
/// unchecked. The first shortage or complaint sticks: what is read after it is zero, and settles
/// nothing.
class reader {
 public:
  reader(const received& in, std::size_t longest_string)
      : in_(in), in_later_pieces_(boost::asio::buffer_size(in)), longest_string_(longest_string) {
    if (!in.empty()) next_piece();
    if (header_at_hand()) return;
    require(next<std::uint64_t>() == signature.size() && next_bytes_are(signature),
            "not a binary archive");
    require(next<std::uint16_t>() >= library_version, "the archive's version is too old");
    require(next_bytes_are(machine), "the archive is of another kind of machine");
  }

  load_outcome outcome() const {
    if (complaint_) return load_outcome::malformed(complaint_);
    if (fewest_) return load_outcome::needs_more(fewest_);
    return load_outcome::loaded(used());
  }

  void require(bool condition, const char* complaint) {
    if (condition || fewest_ || complaint_) return;
    complaint_ = complaint;
    stop();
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
    require(false, "an unknown request");
    return GetToken();
  }

 private:
  std::size_t used() const { return passed_ + (at_ - piece_start_); }

  /// Copies the next `size` bytes out, or zeros where they are not there. Inlined, as `bytes`.
  [[gnu::always_inline]] void take(void* out, std::size_t size) {
    if (static_cast<std::size_t>(end_ - at_) >= size) {
      std::memcpy(out, at_, size);
      at_ += size;
      return;
    }
    take_across(out, size);
  }

  /// What `take` does where the bytes are not all in the piece at hand.
  void take_across(void* out, std::size_t size) {
    if (!has(size)) {
      std::memset(out, 0, size);
      return;
    }
    auto* into = static_cast<char*>(out);
    for (;;) {
      const std::size_t part = std::min<std::size_t>(size, end_ - at_);
      std::memcpy(into, at_, part);
      at_ += part;
      into += part;
      size -= part;
      if (size == 0) return;
      next_piece();
    }
  }

  /// Whether `size` more bytes have arrived; else the message needs more, and nothing more is read.
  bool has(std::size_t size) {
    if (fewest_ || complaint_) return false;
    if (size <= (end_ - at_) + in_later_pieces_) return true;
    fewest_ = used() + size;
    stop();
    return false;
  }

  void next_piece() {
    passed_ += end_ - piece_start_;
    const auto& piece = in_[next_piece_++];
    at_ = piece_start_ = static_cast<const char*>(piece.data());
    end_ = at_ + piece.size();
    in_later_pieces_ -= piece.size();
  }

  /// Leaves no byte in reach, so that every read goes the slow way and finds the failure.
  void stop() { end_ = at_; }

  /// Reads the header where it is whole in the piece at hand, as it nearly always is, and sound.
  bool header_at_hand() {
    if (static_cast<std::size_t>(end_ - at_) < header_size) return false;
    std::uint16_t version;
    std::memcpy(&version, at_ + signature_field.size(), sizeof version);
    const char* const machine_at = at_ + signature_field.size() + sizeof version;
    if (std::memcmp(at_, signature_field.data(), signature_field.size()) != 0 ||
        version < library_version || std::memcmp(machine_at, machine.data(), machine.size()) != 0) {
      return false;
    }
    at_ += header_size;
    return true;
  }

  bool next_bytes_are(std::string_view expected) {
    std::array<char, signature.size()> bytes;
    take(bytes.data(), expected.size());
    return std::string_view(bytes.data(), expected.size()) == expected;
  }

  /// Inlined, as `take`.
  [[gnu::always_inline]] void begin_object() {
    // Nearly always its start is at hand and as expected, which one comparison tells.
    if (static_cast<std::size_t>(end_ - at_) >= object_start.size() &&
        std::memcmp(at_, object_start.data(), object_start.size()) == 0) {
      at_ += object_start.size();
      return;
    }
    check_object_start();
  }

  void check_object_start() {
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
    Number number;
    take(&number, sizeof number);
    return number;
  }

  std::string load(std::type_identity<std::string>) {
    const auto size = next<std::uint64_t>();
    require(size <= longest_string_, "a string that is too long");
    if (!has(size)) return {};
    std::string text(size, '\0');
    take(text.data(), size);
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

  const received& in_;
  std::size_t next_piece_ = 0;
  std::size_t in_later_pieces_;
  std::size_t passed_ = 0;  // the bytes of the pieces before the one at hand
  const char* piece_start_ = nullptr;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
  const std::size_t longest_string_;
  std::size_t fewest_ = 0;  // the bytes that the message needs at least, once they ran out
  const char* complaint_ = nullptr;
};

template <class Reply>
load_outcome load_reply(const received& in, Reply& message) {
  reader read(in, longest_string_in_reply);
  message = read.next<Reply>();
  return read.outcome();
}

/// Reads the reply that nearly every call draws, a result of some length with nothing reserved,
/// where it is whole in the piece at hand, and says how many bytes it took; else 0, and the reply
/// is read as any other. Such replies differ only in the length, which the empty optional at their
/// end follows: all else is compared with the reply of length 0.
std::size_t load_usual_result(const received& in, maybe<StartWorkResult>& message) {
  static const std::string usual = [] {
    std::string bytes;
    append_start_work_result(bytes, StartWorkResult(0));
    return bytes;
  }();
  constexpr std::size_t tail_size = object_start.size() + 1;  // an empty optional
  const std::size_t length_at = usual.size() - tail_size - sizeof(std::uint64_t);
  const std::size_t tail_at = usual.size() - tail_size;

  if (in.empty() || in[0].size() < usual.size()) return 0;
  const char* const at = static_cast<const char*>(in[0].data());
  if (std::memcmp(at, usual.data(), length_at) != 0 ||
      std::memcmp(at + tail_at, usual.data() + tail_at, tail_size) != 0) {
    return 0;
  }
  std::uint64_t length;
  std::memcpy(&length, at + length_at, sizeof length);
  message = StartWorkResult(length);
  return usual.size();
}

}  // namespace

void append_request(std::string& out, const GetToken&) {
  append(out, [](auto& write) { write.request(request_kind::get_token); });
}

void append_request(std::string& out, const CreateContext& request) {
  append(out, [&](auto& write) {
    write.request(request_kind::create_context, request.name(), request.work_id());
  });
}

void append_request(std::string& out, const DestroyContext& request) {
  append(out, [&](auto& write) {
    write.request(request_kind::destroy_context, request.work_context());
  });
}

void append_request(std::string& out, const StartWorkRequest& request) {
  append(out, [&](auto& write) {
    write.request(request_kind::start_work, request.work_context(), request.work_type(),
                  request.work_id(), request.content_length(), request.reserved());
  });
}

void append_request(std::string& out, const Shutdown&) {
  append(out, [](auto& write) { write.request(request_kind::shutdown); });
}

void append_chunk_length(std::string& out, std::uint64_t length) {
  out.append(reinterpret_cast<const char*>(&length), sizeof length);
}

void append_abort_marker(std::string& out) {
  append_chunk_length(out, 0);
  out.push_back(abort_flag);
}

load_outcome load_token(const received& in, std::uint64_t& message) {
  return load_reply(in, message);
}

load_outcome load_context_created(const received& in, maybe<ContextCreated>& message) {
  return load_reply(in, message);
}

load_outcome load_start_work_result(const received& in, maybe<StartWorkResult>& message) {
  if (const std::size_t used = load_usual_result(in, message)) return load_outcome::loaded(used);
  return load_reply(in, message);
}

load_outcome load_request(const received& in, any_request& message) {
  reader read(in, longest_string_in_request);
  message = read.request();
  return read.outcome();
}

load_outcome load_chunk_length(const received& in, boost::optional<std::uint64_t>& message) {
  // The framing of a body lies outside any message, and has no header.
  std::array<char, sizeof(std::uint64_t) + 1> bytes{};
  const std::size_t have = boost::asio::buffer_copy(boost::asio::buffer(bytes), in);
  std::uint64_t length = 0;
  if (have < sizeof length) return load_outcome::needs_more(sizeof length);
  std::memcpy(&length, bytes.data(), sizeof length);
  message = length;
  if (length != 0) return load_outcome::loaded(sizeof length);
  message = boost::none;
  if (have < bytes.size()) return load_outcome::needs_more(bytes.size());
  if (bytes.back() != abort_flag) {
    return load_outcome::malformed("an empty chunk that is not the abort marker");
  }
  return load_outcome::loaded(bytes.size());
}

void append_token(std::string& out, std::uint64_t token) {
  append(out, [&](auto& write) { write.message(token); });
}

void append_context_created(std::string& out, const maybe<ContextCreated>& reply) {
  append(out, [&](auto& write) { write.message(reply); });
}

void append_start_work_result(std::string& out, const maybe<StartWorkResult>& reply) {
  append(out, [&](auto& write) { write.message(reply); });
}

bool read_more(std::streambuf& in, std::string& bytes, std::size_t wanted) {
  const std::size_t had = bytes.size();
  bytes.resize(wanted);
  const auto got = static_cast<std::size_t>(in.sgetn(bytes.data() + had, std::ssize(bytes) - had));
  bytes.resize(had + got);
  return bytes.size() == wanted;
}

}  // namespace torv::worker_protocol
