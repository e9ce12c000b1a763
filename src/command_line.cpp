#include "src/command_line.hpp"

#include <algorithm>

#include <boost/throw_exception.hpp>

#include "foundation/i18n/i18n.hpp"
#include "foundation/util/filesystem.hpp"
#include "foundation/util/text.hpp"
#include "platform/config/options.hpp"
#include "platform/instance/instance.hpp"
#include "platform/instance/main_config.hpp"
#include "src/common/error_code.hpp"

namespace torv::master {
namespace {

using util::filesystem::canonicalize;
using zu::filesystem::upath;

/// The program lies in ROOT/bin/zarch64. Empty when nothing tells.
upath installation_root(upath program) {
  if (upath named{zu::i18n::getenv("ZEB_INSTALL")}; !named.empty()) return named;
  try {
    program = canonicalize(program);
  } catch (const std::filesystem::filesystem_error&) {
    // Then it counts as it was given.
  }
  if (std::distance(program.begin(), program.end()) > 2) {
    return program.parent_path().parent_path().parent_path();
  }
  return upath(zu::i18n::getenv("TOK_INSTALL"));
}

[[noreturn]] void reject(const zu::ustring& option, const char* complaint) {
  BOOST_THROW_EXCEPTION(std::runtime_error(zu::to_bytes(option) + complaint));
}

/// Takes `name` and the argument after it, which goes to `store`.
cli::arg_parser value_parser(const zu::ustring& name,
                             const boost::function<void(const zu::ustring&)>& store) {
  return [=](const cli::ustring_arg_range& range) -> cli::optional_ustring_arg_range {
    if (range.front() != name) return boost::none;
    if (range.size() < 2) reject(name, " value missed");
    store(range[1]);
    return cli::ustring_arg_range(range.begin() + 2, range.end());
  };
}

cli::arg_parser number_parser(const zu::ustring& name, boost::optional<unsigned>& number) {
  return value_parser(name, [name, &number](const zu::ustring& text) {
    number = util::parse_number<unsigned>(zu::to_bytes(text));
    if (!number) reject(name, " invalid value");
  });
}

/// The few options that may go with an instance.
struct InstanceOptions {
  explicit InstanceOptions(const cli::ustring_args& arguments) {
    const auto take_any_other = [this](const cli::ustring_arg_range& range) {
      has_other_arguments = true;
      return cli::optional_ustring_arg_range({range.begin() + 1, range.end()});
    };
    cli::parse_ustring_args(
        arguments,
        {number_parser(config::option::start_listener(), start_listener),
         number_parser(config::option::control_port(), control_port),
         value_parser(u"-C", [this](const auto&) { names_instance = true; }), take_any_other});
  }

  boost::optional<unsigned> start_listener;
  boost::optional<unsigned> control_port;
  bool names_instance = false;
  bool has_other_arguments = false;
};

boost::system::error_code load_instance_settings(const upath& root,
                                                 config::ServerSettings& settings,
                                                 std::ostream& err) {
  util::VersionNumber version(0, 0);
  if (const auto ec = instance::read_instance_version(root, version, err)) return ec;
  cli::ustring_args arguments;
  if (version < util::VersionNumber(2, 0)) {
    arguments = instance::read_legacy_main_config(root);
  } else if (const auto ec = instance::read_xml_main_config(root, arguments, err)) {
    return ec;
  }
  return config::parse_settings(settings, arguments, err);
}

boost::system::error_code validate(const config::ServerSettings& settings, std::ostream& err) {
  std::vector<zu::ustring> problems;
  std::set<zu::ustring> names;
  const auto ec = config::validate_settings(settings, problems, names);
  config::report_problems(problems, names, err);
  return ec;
}

}  // namespace

CommandLine::CommandLine(int argc, const char* const* argv)
    : arguments_(i18n::arguments_converter(argc, argv)) {
  if (arguments_.empty()) return;
  program_ = upath(arguments_.front());
  arguments_.pop_front();
}

bool CommandLine::asks_for_help() const {
  return std::find(arguments_.begin(), arguments_.end(), u"--help") != arguments_.end();
}

void CommandLine::print_usage(std::ostream& out) const {
  config::usage(program_.filename().text(), out);
}

boost::system::error_code CommandLine::read_settings(config::ServerSettings& settings,
                                                     std::ostream& err) const {
  settings.torv_root(installation_root(program_));
  if (const auto ec = parse_command_line(settings, err)) return ec;
  if (const auto ec = validate(settings, err)) return ec;
  settings.endpoint_root(settings.endpoint_root().map(canonicalize));
  settings.pid_root(settings.pid_root().map(canonicalize));
  return {};
}

boost::system::error_code CommandLine::parse_command_line(config::ServerSettings& settings,
                                                          std::ostream& err) const {
  const InstanceOptions options(arguments_);
  if (options.has_other_arguments) {
    const auto ec = options.names_instance ? error_code::invalid_command_line_arguments()
                                           : config::parse_settings(settings, arguments_, err);
    if (ec) print_usage(err);
    return ec;
  }

  settings.control_port(options.control_port);
  const upath root = instance::find_root(i18n::current_path(), arguments_);
  i18n::current_path(root);
  if (const auto ec = load_instance_settings(root, settings, err)) return ec;
  if (options.start_listener) settings.start_listener(options.start_listener);
  return {};
}

}  // namespace torv::master
