#pragma once

#include <iosfwd>

#include <boost/system/error_code.hpp>
#include <boost/uuid/uuid.hpp>

#include "foundation/util/version_number.hpp"
#include "foundation/zu/upath.hpp"
#include "platform/cli/arguments.hpp"

/// An instance is a folder with a file .zeb_version, and the configuration of one server.
namespace torv::instance {

/// An instance file does not hold what it should. Its value, 17, becomes the exit code.
boost::system::error_code invalid_instance();

zu::filesystem::upath instance_version_file(const zu::filesystem::upath& root);

/// The absolute path of the instance in or above the folder that "-C" names, or else `start`.
/// Throws when there is none.
zu::filesystem::upath find_root(const zu::filesystem::upath& start,
                                const cli::ustring_arg_range& arguments);

/// Says on `err` what is wrong.
boost::system::error_code read_instance_version(const zu::filesystem::upath& root,
                                                util::VersionNumber& version, std::ostream& err);

/// Leaves `uuid` alone on a failure. A missing file is reported on `err` only when `required`.
boost::system::error_code get_instance_uuid(const zu::filesystem::upath& root,
                                            boost::uuids::uuid& uuid, std::ostream& err,
                                            bool required);

}  // namespace torv::instance
