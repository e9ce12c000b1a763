#include "worker_protocol/error_code.hpp"

#include "foundation/util/error_category.hpp"

namespace torv::worker_protocol {
namespace {

constexpr util::error_message messages[] = {
    {0, "success"},
    {1, "the work context is invalid"},
    {2, "the component has no such function"},
    {3, "the request was aborted"},
    {4, "the work context could not be created"},
    {5, "the function's return type is not supported"},
    {6, "malformed request"},
};

constinit const util::table_error_category the_category("torv.worker_protocol", messages);

}  // namespace

const boost::system::error_category& error_code::category() { return the_category; }

}  // namespace torv::worker_protocol
