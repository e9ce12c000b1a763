/*
 * Tests TLS from both sides: by handshakes of a real client with a `test_server`, and by passing
 * settings straight to `init_ssl_context` and the checks of the files. The fixture supplies an
 * authority and settings with a valid server certificate, which each test then changes. What a
 * client achieved is read from the reply to `/name`, and what is wrong with settings is compared
 * as text.
 */
#include <boost/asio/ssl/context.hpp>
#include <gmock/gmock.h>

#include "foundation/util/ssl/init_ssl_context.hpp"
#include "tests/foundation/http/test_server.hpp"
#include "tests/support/files.hpp"
#include "tests/support/log_capture.hpp"

namespace torv::http {
namespace {

using namespace std::string_literals;
using test::eventually;
using testing::HasSubstr;
using util::ssl::peer_verification;

class Tls : public testing::Test, public test_pki {
 protected:
  static std::string name_seen(const test_server& server, const test::tls_options& options) {
    // Judged by the reply and not by the handshake: under TLS 1.3 a client finishes its side
    // before the server has judged its certificate, so a refusal may show only when it reads.
    // Status 0 stands for no reply.
    const auto reply = test::http_client(server.port(), options).call(test::get_request("/name"));
    return reply.status == 0 ? "refused" : reply.body;
  }

  /// The error, or else the warnings.
  static std::string complaints(const util::ssl::SslContext& settings) {
    // A fresh context each time, so nothing from earlier settings lingers. An empty result means
    // neither an error nor a warning.
    boost::asio::ssl::context context(boost::asio::ssl::context::sslv23);
    std::string text;
    try {
      util::ssl::init_ssl_context(context, settings, [&](const auto& line) { text += line; }, {});
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return text;
  }

  /// What the checks of the files find, all together.
  static std::string problems(const util::ssl::SslContext& settings) {
    std::string text;
    for (const auto check : {util::ssl::certificate_problem, util::ssl::private_key_problem,
                             util::ssl::authorities_problem, util::ssl::revocation_list_problem}) {
      // The findings are joined, so a comparison with a single complaint also demands that the
      // other checks keep silent.
      text += check(settings).value_or("");
    }
    return text;
  }
};

TEST_F(Tls, NamesOnlyTheClientsWhoseCertificatesItHasVerified) {
  test::certificate_authority stranger(folder.path() / "stranger"s);
  const test::identity alpha = authority.issue("alpha");
  const test::identity revoked = authority.issue("revoked");
  settings.ca = authority.cert();
  // Made after `revoked` was issued, since the list has to name that certificate.
  settings.crl = authority.revoke({revoked});
  // A row gives the client's certificate and what it sees where one is optional and where one is
  // required. Optional excuses a missing certificate, not a bad one. The name with a zero byte
  // needs the `s` suffix to keep all its 11 characters; it has to come out as no name at all, not
  // cut down to "alpha", though the certificate itself is accepted.
  const struct {
    std::optional<test::identity> client;
    const char *if_optional, *if_required;
  } cases[] = {
      {alpha, "alpha", "alpha"},
      {std::nullopt, "(none)", "refused"},
      {authority.issue(""), "(none)", "(none)"},
      {authority.issue("alpha\0.evil"s), "(none)", "(none)"},
      {revoked, "refused", "refused"},
      {authority.issue("alpha", {.expired = true}), "refused", "refused"},
      {stranger.issue("alpha"), "refused", "refused"},
  };

  // A server reads the settings while it is constructed, so changing `verify_peer` afterwards
  // affects only the next one. This one knows the authority but was not told to verify, and so
  // must name nobody, not even `alpha`.
  const test_server unverified(settings);
  settings.verify_peer = peer_verification::optional;
  const test_server optional(settings);
  settings.verify_peer = peer_verification::required;
  const test_server required(settings);
  for (const auto& client : cases) {
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
      // The index of the row, 0 to 6.
      SCOPED_TRACE(&client - cases);
      EXPECT_EQ(name_seen(unverified, {client.client, version}), "(none)");
      EXPECT_EQ(name_seen(optional, {client.client, version}), client.if_optional);
      EXPECT_EQ(name_seen(required, {client.client, version}), client.if_required);
    }
  }
}

TEST_F(Tls, AResumedSessionKeepsItsName) {
  settings.ca = authority.cert();
  settings.verify_peer = peer_verification::required;
  const test_server server(settings);
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    test::http_client first(server.port(), test::tls_options{authority.issue("alpha"), version});
    // The call has to come before `session()`: TLS 1.3 sends its tickets after the handshake, so
    // they arrive with the first data read.
    ASSERT_EQ(first.call(test::get_request("/name")).body, "alpha");
    // Offers the session but no certificate. A full handshake would be refused here, so the name
    // can only come from the session.
    test::http_client second(server.port(), test::tls_options{{}, version, first.session()});
    EXPECT_EQ(second.call(test::get_request("/name")).body, "alpha");
    EXPECT_TRUE(second.session_was_resumed());
  }
}

TEST_F(Tls, SpeaksNeitherOldVersionsNorPlainText) {
  const test::log_capture log;
  // At security level 0 OpenSSL itself would put up with old versions, so the refusal has to come
  // from the versions that the server allows.
  settings.ciphers = "ALL:@SECLEVEL=0"s;
  const test_server server(settings);
  EXPECT_EQ(name_seen(server, {.max_version = TLS1_1_VERSION}), "refused");
  EXPECT_EQ(test::http_client(server.port()).call(test::get_request("/name")).status, 0);
  // One failure for the TLS 1.1 client and one for the plain one. They are logged on the server's
  // threads, hence the wait.
  EXPECT_TRUE(eventually([&] { return log.count("[4] Post-connect action failed: ") == 2; }));
  EXPECT_TRUE(log.contains("[0] HTTPS handshake failure: unsupported protocol"));
}

TEST_F(Tls, AStalledHandshakeEndsAfterTwentySecondsOrAtTheStop) {
  test_server server(settings);
  // The stop has to be the second round, because the server cannot be used after it.
  for (const bool by_stop : {false, true}) {
    test::http_client client(server.port());
    // Three bytes of the five in a TLS record header, so the server has to go on waiting.
    client.send("\x16\x03\x01");
    // The timer shows that the server has taken the connection. Advancing the clock sooner would
    // come before the deadline was set.
    ASSERT_TRUE(eventually([&] { return !server.clock.pending().empty(); }));
    EXPECT_THAT(server.clock.pending(), testing::ElementsAre(boost::posix_time::seconds(20)));
    by_stop ? server.stop() : server.clock.advance(boost::posix_time::seconds(20));
    EXPECT_EQ(client.read_to_end(), "");
  }
}

TEST_F(Tls, SaysWhichSettingIsOfNoUseAsItsCheckDoesButNeverThePassphrase) {
  using util::ssl::SslContext;
  const test::identity locked = authority.issue("localhost", {.passphrase = "open sesame"});
  const auto missing = folder.path() / "missing"s;
  const auto passphrase = folder.path() / "passphrase"s;
  test::write_file(passphrase, "open barley\n");
  // Changes one member of a copy, so each case has a single fault and `settings` stays good.
  const auto with = [&](auto member, const auto& value) {
    auto changed = settings;
    changed.*member = value;
    return changed;
  };

  const std::pair<SslContext, std::string> spoilt[] = {
      {with(&SslContext::cert, missing),
       "cannot read the certificate file '" + missing.native() + "': No such file"},
      {with(&SslContext::cert, locked.cert),
       "does not belong to the certificate '" + locked.cert.native() + "'"},
      {with(&SslContext::key, missing), "cannot read the key file '" + missing.native() + "'"},
      {with(&SslContext::key, locked.key), "the key '" + locked.key.native() + "' is encrypted"},
      {with(&SslContext::key_password_file, missing),
       "cannot read the passphrase file '" + missing.native() + "'"},
      {with(&SslContext::ca, locked.key), "'" + locked.key.native() + "' holds no certificate"},
      {with(&SslContext::crl, locked.cert),
       "'" + locked.cert.native() + "' holds no revocation list"},
  };
  for (const auto& [changed, complaint] : spoilt) {
    EXPECT_THAT(complaints(changed), HasSubstr(complaint));
    EXPECT_EQ(problems(changed), complaints(changed));
  }
  // Kept out of the table because no check of the files is expected to report these: a cipher list
  // is not a file, and the authority's file is good but unused while clients are not verified.
  EXPECT_THAT(complaints(with(&SslContext::ciphers, "NONSENSE"s)), HasSubstr("'NONSENSE'"));
  EXPECT_THAT(complaints(with(&SslContext::ca, authority.cert())), HasSubstr("have no effect"));

  settings.cert = locked.cert;
  settings.key = locked.key;
  settings.key_password_file = passphrase;
  // The key was locked with "open sesame" but the file says "open barley". The message may name
  // the file, never what it holds.
  EXPECT_THAT(complaints(settings),
              AllOf(HasSubstr("the passphrase in '" + passphrase.native() + "' does not open"),
                    Not(HasSubstr("barley"))));
  EXPECT_EQ(problems(settings), complaints(settings));
  // The settings stay the same and only the file changes, so it must be read again on each call,
  // and its final line break must not count as part of the passphrase.
  test::write_file(passphrase, "open sesame\n");
  EXPECT_EQ(complaints(settings), "");
  EXPECT_EQ(problems(settings), "");
}

}  // namespace
}  // namespace torv::http
