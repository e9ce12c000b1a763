#include "platform/config/options.hpp"

#include <ostream>

#include "foundation/util/error_category.hpp"
#include "platform/config/option_table.hpp"
#include "platform/config/product.hpp"

namespace torv::config {
namespace {

using detail::option_spec;

constexpr util::error_message messages[] = {{17, "invalid settings"}};
constinit const util::table_error_category category("torv::config", messages);

std::string take_front(cli::ustring_arg_range& arguments) {
  std::string front = zu::to_bytes(arguments.front());
  arguments.pop_front();
  return front;
}

/// Takes one option, with its value, off the front of `arguments`.
checks::problem parse_option(detail::draft_settings& draft, cli::ustring_arg_range& arguments) {
  const std::string name = take_front(arguments);
  const option_spec* const option = detail::find_option(name);
  if (!option) return "unknown option '" + name + "'";

  const std::string expected = ": expected " + std::string(option->action.expected);
  std::string value;
  if (!option->action.placeholder.empty()) {
    if (arguments.empty() || detail::find_option(zu::to_bytes(arguments.front()))) {
      return name + " has no value" + expected;
    }
    value = take_front(arguments);
  }
  if (option->action.apply(draft, value)) return boost::none;
  return name + " has the invalid value '" + value + "'" + expected;
}

checks::problem check_option(const option_spec& option, const ServerSettings& settings) {
  try {
    return option.check ? option.check(settings) : boost::none;
  } catch (const std::filesystem::filesystem_error& error) {
    return "cannot use '" + error.path1().native() + "': " + error.code().message();
  }
}

void describe(const option_spec& option, std::ostream& out) {
  out << "  " << option.name;
  if (!option.action.placeholder.empty()) out << ' ' << option.action.placeholder;
  out << "\n      " << option.help << '\n';
}

}  // namespace

boost::system::error_code invalid_settings() { return {messages[0].value, category}; }

boost::system::error_code parse_settings(ServerSettings& settings,
                                         const cli::ustring_args& arguments, std::ostream& err) {
  detail::draft_settings draft(settings);
  for (cli::ustring_arg_range rest = arguments; !rest.empty();) {
    if (const auto problem = parse_option(draft, rest)) {
      report_problems({zu::from_bytes(*problem)}, {}, err);
      return invalid_settings();
    }
  }
  settings = draft.assemble();
  return {};
}

boost::system::error_code validate_settings(const ServerSettings& settings,
                                            std::vector<zu::ustring>& problems,
                                            std::set<zu::ustring>& names) {
  boost::system::error_code result;
  for (const option_spec& option : detail::option_table()) {
    if (const auto problem = check_option(option, settings)) {
      const zu::ustring name = zu::from_bytes(option.name);
      problems.push_back(name + u' ' + zu::from_bytes(*problem));
      names.insert(name);
      result = invalid_settings();
    }
  }
  return result;
}

void report_problems(const std::vector<zu::ustring>& problems, const std::set<zu::ustring>& names,
                     std::ostream& err) {
  for (const auto& problem : problems) err << "Invalid settings: " << zu::to_bytes(problem) << '\n';
  for (const option_spec& option : detail::option_table()) {
    if (names.contains(zu::from_bytes(option.name))) describe(option, err);
  }
}

void usage(const zu::ustring& program, std::ostream& out) {
  const std::string name = zu::to_bytes(program);
  out << product_name() << ' ' << product_version() << "\n\n"
      << "Usage: " << name << " [-C INSTANCE] [--control-port N] [--start-listener N]\n"
      << "       " << name << " OPTION...\n"
      << "       " << name << " --help\n"
      << R"(
The first form serves the instance in or above the given or the current directory, with the options
in its configuration. The second takes all its options from the command line.

Options:
)";
  for (const option_spec& option : detail::option_table()) describe(option, out);
  out << R"(
A SIZE is bytes, or a number with K, M or G. A DURATION is a number with ms, s, m or h.
)";
}

}  // namespace torv::config
