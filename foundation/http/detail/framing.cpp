#include "foundation/http/detail/framing.hpp"

#include <algorithm>

#include "foundation/util/text.hpp"

namespace torv::http::detail {
namespace {

std::string_view trim(std::string_view text) { return util::trim(text, " \t\r\n"); }

/// On one line, with the colon right behind the name.
bool is_plain(const header_field& field) {
  const std::string_view behind_name(field.name.end(), field.value.end());
  // A loop in place, where `find` would call out for a few bytes.
  return behind_name.front() == ':' && std::ranges::find(behind_name, '\r') == behind_name.end();
}

bool persists_by_default(const http_version& version) {
  return version.major > 1 || (version.major == 1 && version.minor != 0);
}

bool is_persistent(const http_version& version, const boost::optional<std::string_view>& wish) {
  if (wish && value_equals_ignore_case(*wish, "Close")) return false;
  return persists_by_default(version) || (wish && value_equals_ignore_case(*wish, "Keep-Alive"));
}

constexpr std::string_view content_length = "Content-Length";
constexpr std::string_view transfer_encoding = "Transfer-Encoding";
constexpr std::string_view connection = "Connection";
constexpr std::string_view expect = "Expect";

request_framing refuse(unsigned status, const char* message) {
  return {.refused = request_framing::refusal{status, message}};
}

}  // namespace

request_framing decide_framing(const request_head& head) {
  boost::optional<std::size_t> length;
  bool chunked = false;
  // Of the first field of each name.
  boost::optional<std::string_view> wish;
  boost::optional<std::string_view> expectation;
  // One pass, and the names told apart by their lengths first, since most fields are none of them.
  for (const header_field& field : head.fields) {
    switch (field.name.size()) {
      case content_length.size():
        if (value_equals_ignore_case(field.name, content_length)) {
          const auto announced = util::parse_number<std::size_t>(field.value);
          if (!is_plain(field) || !announced || (length && length != announced)) {
            return refuse(400, "Invalid Content-Length");
          }
          length = announced;
        }
        break;
      case transfer_encoding.size():
        if (value_equals_ignore_case(field.name, transfer_encoding)) {
          if (!is_plain(field) || chunked ||
              !value_equals_ignore_case(trim(field.value), "chunked")) {
            return refuse(400, "Invalid Transfer-Encoding");
          }
          chunked = true;
        }
        break;
      case connection.size():
        if (!wish && value_equals_ignore_case(field.name, connection)) wish = field.value;
        break;
      case expect.size():
        if (!expectation && value_equals_ignore_case(field.name, expect)) expectation = field.value;
        break;
      default: break;
    }
  }

  request_framing framing;
  framing.method_takes_body =
      head.method == request_method::post || head.method == request_method::put;
  framing.expects_continue = framing.method_takes_body && persists_by_default(head.version) &&
                             expectation && trim(*expectation) == "100-continue";
  // Somebody on the way may have gone by the length, so nothing behind such a body can be trusted.
  framing.persistent = is_persistent(head.version, wish) && !(chunked && length);
  if (chunked) {
    framing.body = body_framing::chunked;
  } else if (length || !framing.method_takes_body) {
    framing.length = length.value_or(0);
  } else if (framing.persistent) {
    return refuse(411, "Content-Length missing");
  } else {
    framing.body = body_framing::until_close;
  }
  return framing;
}

}  // namespace torv::http::detail
