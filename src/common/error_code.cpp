#include "src/common/error_code.hpp"

#include "foundation/util/error_category.hpp"

namespace torv::master {
namespace {

constexpr util::error_message messages[] = {
    {0, "success"},
    {1, "process exited unexpectedly"},
    {2, "process creation error"},
    {3, "malformed input"},
    {4, "internal error"},
    {5, "worker creation error"},
    {6, "auto-deploy update failed"},
    {7, "address in use"},
    {8, "serial not found"},
    {9, "registration terminated"},
    {10, "could not create a work context"},
    {11, "call_when_obsolete failed"},
    {12, "could send request to worker"},
    {13, "unsupported component"},
    {14, "tried to allocate a worker while server is shutting down"},
    {15, "the requested resource is sick"},
    {17, "invaid command line arguments"},
    {18, "the requested worker pool is currently unavailable"},
};

constinit const util::table_error_category category(
    "virtual const char* torv::master::error_code::category_type::name() const", messages);

}  // namespace

const boost::system::error_category& error_code::get_category() { return category; }

}  // namespace torv::master
