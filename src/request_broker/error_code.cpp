/*
 * Backs the broker's error codes with one category and a table of messages. The accessors return
 * references to codes that are made on first use and shared from then on.
 */
#include "src/request_broker/error_code.hpp"

#include "foundation/util/error_category.hpp"

namespace torv::master::request_broker {
namespace {

// Each value given to `code` below has its row here, so a new accessor needs a new row too.
constexpr util::error_message messages[] = {
    {0, "success"},
    {1, "component not found"},
    {3, "request is too large"},
    {5, "serialization error"},
    {6, "server shutting down"},
    {7, "no updates match the given query"},
};

// `constinit` rules out initialisation at run time, so static initialisers in other files can
// already use the category.
constinit const util::table_error_category category(
    "virtual const char* torv::master::request_broker::error_code::category_type::name() const",
    messages);

template <int Value>
const boost::system::error_code& code() {
  // One instance for each `Value`, whose first use is thread-safe.
  static const boost::system::error_code instance(Value, category);
  return instance;
}

}  // namespace

const boost::system::error_category& error_code::get_category() { return category; }

const boost::system::error_code& error_code::success() { return code<0>(); }
const boost::system::error_code& error_code::component_not_found() { return code<1>(); }
const boost::system::error_code& error_code::request_too_large() { return code<3>(); }
const boost::system::error_code& error_code::serialization_error() { return code<5>(); }
const boost::system::error_code& error_code::shutting_down() { return code<6>(); }
const boost::system::error_code& error_code::no_match() { return code<7>(); }

}  // namespace torv::master::request_broker
