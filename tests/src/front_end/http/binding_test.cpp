#include "src/front_end/http/binding.hpp"

#include <gmock/gmock.h>

namespace torv::master::front_end {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using testing::ElementsAre;

class Binding : public testing::Test {
 protected:
  boost::asio::io_context io;
  service::io_service_context context{io, {}, "test"};
  int failures_left = 0;
  std::vector<std::pair<tcp::endpoint, service::work_id_type>> bound;

  const server_factory make_server = [this](const auto& endpoint, const auto& work_id) {
    if (failures_left-- > 0) throw boost::system::system_error(boost::asio::error::address_in_use);
    auto server = util::make_intrusive<http::server>(
        context, endpoint, "http", http::dispatcher::factory(), http::plain_sockets());
    bound.emplace_back(server->endpoint(), work_id);
    return server;
  };
};

TEST_F(Binding, TheAddressesOfAHostShareOnePortAndEachIsBoundOnce) {
  const tcp::endpoint first(make_address("127.0.0.1"), 0);
  const tcp::endpoint second(make_address("127.0.0.2"), 0);
  bind_to_endpoints({first, second, first}, make_server, {});
  const unsigned short port = bound.at(0).first.port();
  EXPECT_THAT(bound, ElementsAre(testing::Pair(tcp::endpoint(first.address(), port),
                                               service::work_id_type()),
                                 testing::Pair(tcp::endpoint(second.address(), port),
                                               service::work_id_type().next_interface())));
}

TEST_F(Binding, OnlyAPortOfTheSystemsChoiceIsTriedAgainAndNotForEver) {
  config::HttpSettings settings;
  settings.host(zu::ustring(u"[[127.0.0.1]]"));
  failures_left = 99;
  EXPECT_TRUE(bind_http_server(settings, make_server, {}, io));
  failures_left = 100;
  EXPECT_THROW(bind_http_server(settings, make_server, {}, io), boost::system::system_error);

  settings.port(bound.at(0).first.port());
  failures_left = 1;
  EXPECT_THROW(bind_http_server(settings, make_server, {}, io), boost::system::system_error);
}

}  // namespace
}  // namespace torv::master::front_end
