/*
 * Reads a request target by recursive descent, each function taking what it matches off the
 * scanner and keeping views into the input, so no text is copied or unescaped. The forms are tried
 * in a fixed order: asterisk, path, absolute URI, and last an authority, which may be empty. Text
 * that fits nowhere is no failure here: it stays unread behind the scanner's position, for the
 * caller to judge.
 */
#include "foundation/http/detail/target_parser.hpp"

namespace torv::http::detail {
namespace {

// All three characters or nothing, so a '%' without two hex digits stays unread and ends the text
// around it.
bool escaped_octet(scanner& in) {
  return in.attempt(
      [&] { return in.take('%') && in.take_one_of(chars::hex) && in.take_one_of(chars::hex); });
}

// Alternates runs of plain characters with single escapes until neither follows: "a%20b" gives one
// view of five characters, with the escape still in it. The result may be empty.
std::string_view escaped_text(scanner& in, chars::set classes) {
  const char* const first = in.position();
  do in.take_run(classes);
  while (escaped_octet(in));
  return in.since(first);
}

/// From behind the first slash. False when the record is too small.
bool path_segments(scanner& in, zero_copy_abs_path& path) {
  do {
    if (path.segments.full()) return false;
    // An empty text counts as a segment too: "a//b" gives "a", "" and "b", and a target of just
    // "/" gives one empty segment.
    path.segments.push_back({escaped_text(in, chars::pchar)});
    auto& parameters = path.segments.back().parameters;
    while (in.take(';')) {
      if (parameters.full()) return false;
      parameters.push_back(escaped_text(in, chars::pchar));
    }
  } while (in.take('/'));
  return true;
}

/// A path as nearly every client writes it, which the rules would read alike: from behind the
/// first slash, segments without escapes or parameters up to a blank. False where it is not, with
/// the input where it was.
bool usual_path(scanner& in, zero_copy_abs_path& path) {
  // The scan runs on plain pointers and moves the scanner only on success, which is why a failure
  // needs no rewind. Segments pushed before a failure do stay in the path, so the caller has to
  // empty it again.
  const std::string_view ahead = in.ahead();
  const char* segment = ahead.begin();
  for (const char* c = segment; c != ahead.end(); ++c) {
    if (chars::contains(chars::pchar, *c)) continue;
    if (path.segments.full()) return false;
    path.segments.push_back({{segment, c}});
    if (*c != '/') {
      if (!chars::contains(chars::blank, *c)) return false;
      // This goes forward, to the blank, where the full rules would have stopped as well.
      in.rewind(c);
      return true;
    }
    segment = c + 1;
  }
  // The input ended before a blank did, so the full rules decide.
  return false;
}

// Dashes count only with a letter or digit behind them: of "a-b-" this takes "a-b" and leaves the
// last dash.
bool label(scanner& in) {
  const auto dashes_and_more = [&] {
    while (in.take('-')) continue;
    return !in.take_run(chars::alphanumeric).empty();
  };
  if (in.take_run(chars::alphanumeric).empty()) return false;
  while (in.attempt(dashes_and_more)) continue;
  return true;
}

/// Ends behind the last label that begins with a letter, and that label's dot.
std::string_view host_name(scanner& in) {
  const char* const first = in.position();
  const char* last = first;
  for (bool more = true; more;) {
    const bool is_top_label = in.sees(chars::alpha);
    more = label(in) && in.take('.');
    if (is_top_label) last = in.position();
  }
  in.rewind(last);
  return in.since(first);
}

bool dotted_address(scanner& in, ipv4_address& address) {
  for (std::size_t i = 0; i < address.size(); ++i) {
    std::uint64_t number = 0;
    if ((i != 0 && !in.take('.')) || !in.take_number(number)) return false;
    address[i] = static_cast<std::uint8_t>(number);
  }
  return true;
}

zero_copy_server server(scanner& in) {
  zero_copy_server result;
  const char* const first = in.position();
  // Only an '@' behind it shows that this was userinfo; without one the same text is read again as
  // a host.
  const std::string_view userinfo = escaped_text(in, chars::unreserved | chars::userinfo_extra);
  if (in.take('@')) {
    result.userinfo = userinfo;
  } else {
    in.rewind(first);
  }

  if (const std::string_view name = host_name(in); !name.empty()) {
    result.host = name;
  } else if (ipv4_address address; in.attempt([&] { return dotted_address(in, address); })) {
    result.host = address;
  } else {
    // Without a host no port is looked for, but userinfo already found is kept.
    return result;
  }

  std::uint64_t port = 0;
  // A colon without a number behind it stays unread.
  if (in.attempt([&] { return in.take(':') && in.take_number(port); })) result.port = port;
  return result;
}

/// From behind the first slash. False when the record is too small.
bool hier_part(scanner& in, zero_copy_hier_part& part) {
  if (in.take('/')) {
    auto& net_path = part.path.emplace<zero_copy_net_path>();
    net_path.authority.server = server(in);
    if (in.take('/') && !path_segments(in, net_path.path)) return false;
  } else if (!path_segments(in, part.path.emplace<zero_copy_abs_path>())) {
    return false;
  }
  if (in.take('?')) part.query = escaped_text(in, chars::uric);
  return true;
}

std::string_view scheme(scanner& in) {
  if (!in.sees(chars::alpha)) return {};
  return in.take_run(chars::alphanumeric | chars::scheme_extra);
}

// The first character must not be a slash, which would begin a hierarchical part; after it slashes
// may follow. Empty when nothing fits.
std::string_view opaque_part(scanner& in) {
  const char* const first = in.position();
  if (in.take_one_of(chars::unreserved | chars::no_slash_extra) || escaped_octet(in)) {
    escaped_text(in, chars::uric);
  }
  return in.since(first);
}

/// The path that an earlier head left in place, emptied: a new one would clear all its room.
zero_copy_abs_path& empty_path(request_target& target) {
  auto* const path = std::get_if<zero_copy_abs_path>(&target.form);
  if (!path) return target.form.emplace<zero_copy_abs_path>();
  path->segments.clear();
  return *path;
}

bool target_form(scanner& in, request_target& target) {
  const char* const first = in.position();
  if (in.take('*')) {
    target.form = in.since(first);
    return true;
  }

  if (in.take('/')) {
    if (usual_path(in, empty_path(target))) return true;
    // Emptied a second time because the quick attempt may have left segments behind.
    if (!path_segments(in, empty_path(target))) return false;
    if (in.take('?')) target.query = escaped_text(in, chars::uric);
    return true;
  }

  if (const std::string_view name = scheme(in); !name.empty() && in.take(':')) {
    auto& uri = target.form.emplace<zero_copy_absolute_uri>();
    uri.scheme = name;
    if (in.take('/')) return hier_part(in, uri.part.emplace<zero_copy_hier_part>());
    // An empty opaque part means that this was no URI after all; the authority below then replaces
    // the form set here.
    if (!uri.part.emplace<std::string_view>(opaque_part(in)).empty()) return true;
  }

  in.rewind(first);
  target.form = zero_copy_authority{server(in)};
  return true;
}

}  // namespace

bool parse_request_target(scanner& input, request_target& target) {
  const char* const first = input.position();
  // The target may still hold an earlier head's query, and only the path form sets a new one.
  target.query.reset();
  const bool fits = target_form(input, target);
  target.raw = input.since(first);
  return fits;
}

}  // namespace torv::http::detail
