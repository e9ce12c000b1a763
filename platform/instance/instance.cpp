#include "platform/instance/instance.hpp"

#include <algorithm>
#include <ostream>

#include <boost/throw_exception.hpp>
#include <boost/uuid/string_generator.hpp>

#include "foundation/util/error_category.hpp"
#include "foundation/util/filesystem.hpp"

namespace torv::instance {
namespace {

using zu::filesystem::upath;

constexpr util::error_message messages[] = {{17, "invalid instance"}};
constinit const util::table_error_category category("torv::instance", messages);

[[noreturn]] void fail(const std::string& reason) {
  BOOST_THROW_EXCEPTION(std::runtime_error(reason));
}

boost::optional<upath> search_upwards(const upath& start) {
  // Resolved first: the parent of "sub" or of ".." is not found by dropping an element.
  upath folder = util::filesystem::canonicalize(start);
  for (; !folder.empty(); folder = folder.parent_path()) {
    if (zu::filesystem::exists(instance_version_file(folder))) return folder;
  }
  return boost::none;
}

upath find_named_root(const upath& named) {
  const std::string subject = "The specified file or directory '" + named.native() + "'";
  if (!zu::filesystem::exists(named)) fail(subject + " does not exist");
  if (const auto root = search_upwards(named)) return *root;
  fail(subject + " does not appear to be a valid instance ('" +
       instance_version_file(named).native() + "' not found)");
}

/// Empty when the file can't be read.
std::string first_word(const upath& file) {
  std::string word;
  zu::filesystem::basic_ifstream<char>(file) >> word;
  return word;
}

}  // namespace

boost::system::error_code invalid_instance() { return {messages[0].value, category}; }

upath instance_version_file(const upath& root) { return root / ".zeb_version"; }

upath find_root(const upath& start, const cli::ustring_arg_range& arguments) {
  if (auto option = std::find(arguments.begin(), arguments.end(), u"-C");
      option != arguments.end()) {
    if (++option == arguments.end()) {
      fail("Missing instance directory argument for the \"-C\" option.");
    }
    return find_named_root(upath(*option));
  }
  if (const auto root = search_upwards(start)) return *root;
  fail(
      "Server instance not specified; re-run this command from within the instance directory or "
      "specify the instance path using -C\n(current directory is " +
      start.native() + ")\n");
}

boost::system::error_code read_instance_version(const upath& root, util::VersionNumber& version,
                                                std::ostream& err) {
  const upath file = instance_version_file(root);
  version = util::VersionNumber(first_word(file));
  if (version != util::VersionNumber::unknown) return {};
  err << "Cannot read a version such as 2.0 from '" << file << "'\n";
  return invalid_instance();
}

boost::system::error_code get_instance_uuid(const upath& root, boost::uuids::uuid& uuid,
                                            std::ostream& err, bool required) {
  const upath file = root / ".zeb_uuid";
  if (!required && !zu::filesystem::exists(file)) return invalid_instance();
  try {
    uuid = boost::uuids::string_generator()(first_word(file));
    return {};
  } catch (const std::runtime_error&) {
    err << "Cannot read a UUID from '" << file << "'\n";
    return invalid_instance();
  }
}

}  // namespace torv::instance
