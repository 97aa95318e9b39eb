// The server over TLS with curl and openssl s_client as clients: which client
// certificates pass the handshake, HTTP/1.1 only, an unusable identity, and
// register with mutual TLS.

#include "server_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

using namespace server_test;
using trevalin::http::server::ServerEventV2;

// The fingerprint goes into the JSON text unescaped, so it must not contain quotes or backslashes.
// The other members are constant, which leaves the claimed fingerprint as the one thing that
// differs between two bodies.
std::string register_body(const std::string& fingerprint) {
  return R"({"alias":"Peer","version":"2.1","fingerprint":")" + fingerprint +
         R"(","port":53317,"protocol":"https"})";
}

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Certificate, key and fingerprint come from one identity, so a test can look for
// device_identity().fingerprint in an answer to know that this server wrote it. Tests that need a
// broken identity overwrite setup.tls afterwards. With the default for web, a client has to
// present a certificate; the two share modes admit clients without one.
ServerSetup tls_setup(ServerSetup::Web web = ServerSetup::Web::Disabled) {
  ServerSetup setup;
  setup.tls = server::TlsConfig{device_identity().cert_pem, device_identity().key_pem};
  setup.fingerprint = device_identity().fingerprint;
  setup.web = web;
  return setup;
}

// Client certificate files for curl.
struct ClientFiles {
  TempDir dir;
  // An empty cert_pem means the identity's own certificate. Any other text is written to the
  // certificate file in its place, while the key file always gets the identity's key.
  std::vector<std::string> args_for(const Identity& identity, const std::string& cert_pem = {}) {
    const auto cert = dir.write("cert-" + identity.fingerprint.substr(0, 8) + ".pem",
                                cert_pem.empty() ? identity.cert_pem : cert_pem);
    const auto key =
        dir.write("key-" + identity.fingerprint.substr(0, 8) + ".pem", identity.key_pem);
    // The -k switches off curl's check of the server certificate, which is self-signed and would
    // otherwise make curl give up. It has no influence on how the server judges the client.
    return {"-k", "--cert", cert, "--key", key};
  }
};

TEST(ServerTls, ServesAForeignSelfSignedClientOnBothFamilies) {
  TestServer server(tls_setup());
  ASSERT_TRUE(server.started()) << server.start_error();
  ClientFiles files;
  const auto args = files.args_for(peer_identity());
  // IPv4 is always tried. IPv6 joins in only when the running server reports it, so the test also
  // passes on a machine without IPv6.
  std::vector<bool> families{false};
  if (server.handle().ipv6) families.push_back(true);
  std::string first_body;
  for (bool ipv6 : families) {
    const auto result = curl(server.url("/api/trevalin/v2/info", ipv6, true), args);
    EXPECT_EQ(result.status, 200) << "ipv6=" << ipv6;
    EXPECT_NE(result.body.find(device_identity().fingerprint), std::string::npos);
    // The first answer becomes the reference for the next round. In the first round the comparison
    // below is with itself; in an IPv6 round it demands the same bytes as over IPv4.
    if (first_body.empty()) first_body = result.body;
    EXPECT_EQ(result.body, first_body);
  }
}

// Each case must fail in the TLS handshake, before any HTTP is spoken. The setup has no share
// active, so even the absence of a certificate is a reason to refuse.
TEST(ServerTls, RefusesCertificatesThatAreNotValidSelfSignedOnes) {
  TestServer server(tls_setup());
  ASSERT_TRUE(server.started()) << server.start_error();
  ClientFiles files;
  const std::string url = server.url("/api/trevalin/v2/info", false, true);

  // The two numbers bound the validity period relative to now, with 86400 seconds to a day: this
  // one ran from two days ago to one day ago. The next one begins tomorrow and ends the day after.
  const Identity expired = self_signed_identity(-2 * 86400, -86400);
  const Identity not_yet_valid = self_signed_identity(86400, 2 * 86400);
  const IssuedLeaf issued = ca_issued_leaf();
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases{
      {"expired", files.args_for(expired)},
      {"not yet valid", files.args_for(not_yet_valid)},
      {"issued by an authority, chain sent along", files.args_for(issued.leaf, issued.chain_pem)},
      {"issued by an authority, leaf alone", files.args_for(issued.leaf)},
      {"no certificate while no share is active", {"-k"}},
  };
  for (const auto& c : cases) {
    const auto result = curl(url, c.args);
    // Both checks are needed: a non-zero exit code says that curl itself failed, and status 0 says
    // that no HTTP answer arrived. A server that let the client in and then answered 403 would
    // fail the second check.
    EXPECT_NE(result.exit_code, 0) << c.name;
    EXPECT_EQ(result.status, 0) << c.name;
  }
  // A valid one still passes afterwards.
  EXPECT_EQ(curl(url, files.args_for(peer_identity())).status, 200);
}

// An active share in either direction lifts the demand for a client certificate, since a browser
// has none to offer.
TEST(ServerTls, ServesBrowsersWithoutCertificatesWhileAShareIsActive) {
  for (auto web : {ServerSetup::Web::Upload, ServerSetup::Web::Download}) {
    TestServer server(tls_setup(web));
    ASSERT_TRUE(server.started()) << server.start_error();
    const auto result = curl(server.url("/api/trevalin/v2/info", false, true), {"-k"});
    EXPECT_EQ(result.status, 200);
    // Certificates are still checked when presented.
    ClientFiles files;
    const auto expired = curl(server.url("/api/trevalin/v2/info", false, true),
                              files.args_for(self_signed_identity(-2 * 86400, -86400)));
    // The same URL has just answered 200 to a client without a certificate, so this refusal is due
    // to the expired one. Presenting a bad certificate is worse than presenting none.
    EXPECT_EQ(expired.status, 0);
  }
}

TEST(ServerTls, SpeaksHttp11WhateverTheClientOffers) {
  TestServer server(tls_setup());
  ASSERT_TRUE(server.started()) << server.start_error();
  ClientFiles files;
  auto args = files.args_for(peer_identity());
  // With this option curl offers h2 next to http/1.1 during the handshake. The call has to succeed
  // all the same, with curl falling back to 1.1.
  args.push_back("--http2");
  const auto result = curl(server.url("/api/trevalin/v2/info", false, true), args);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.http_version, "1.1");

  const auto cert = files.dir.write("s_client-cert.pem", peer_identity().cert_pem);
  const auto key = files.dir.write("s_client-key.pem", peer_identity().key_pem);
  // Here openssl offers both protocols itself and prints how the negotiation ended, which the curl
  // result does not show. The Q line on standard input makes s_client close the connection and
  // exit after the handshake.
  const auto s_client =
      run_command({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server.port()),
                   "-alpn", "h2,http/1.1", "-cert", cert, "-key", key, "-showcerts"},
                  true, "Q\n");
  // The server picks nothing from the offer, not even http/1.1. A client that gets no choice back
  // speaks HTTP/1.1 by default.
  EXPECT_NE(s_client.out.find("No ALPN negotiated"), std::string::npos) << s_client.out;
}

// Peers build a client for every call and never resume a session, so the
// server hands them no tickets; browsers, which resume, still get them while a
// share lets them in.
TEST(ServerTls, HandsOutSessionTicketsOnlyWhileBrowsersMayConnect) {
  // One round without a share and one with it. The client presents a valid certificate in both, so
  // the web mode is the only difference between them.
  for (auto web : {ServerSetup::Web::Disabled, ServerSetup::Web::Download}) {
    TestServer server(tls_setup(web));
    ASSERT_TRUE(server.started()) << server.start_error();
    ClientFiles files;
    const auto cert = files.dir.write("s_client-cert.pem", peer_identity().cert_pem);
    const auto key = files.dir.write("s_client-key.pem", peer_identity().key_pem);
    // The answer comes after any ticket, and the server closes after it.
    const auto s_client = run_command(
        {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server.port()), "-cert",
         cert, "-key", key, "-ign_eof"},
        true, "GET /api/trevalin/v2/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // This has to hold before the ticket check means anything: the answer proves that s_client
    // read far enough to have seen a ticket. Without it, a connection that ended early would look
    // like a server that sends none. The -ign_eof option keeps s_client reading after its input
    // has ended.
    ASSERT_NE(s_client.out.find(device_identity().fingerprint), std::string::npos) << s_client.out;
    const bool ticket = s_client.out.find("New Session Ticket") != std::string::npos;
    EXPECT_EQ(ticket, web != ServerSetup::Web::Disabled) << s_client.out;
  }
}

TEST(ServerTls, ServesAndTrustsOnlyTheFirstCertificateOfItsPem) {
  ServerSetup setup = tls_setup();
  // Two certificates in one PEM text, the server's own first. The key still belongs to the first
  // one, so the server can start with this identity.
  setup.tls->cert_pem = device_identity().cert_pem + peer_identity().cert_pem;
  TestServer server(setup);
  ASSERT_TRUE(server.started()) << server.start_error();
  TempDir dir;
  const auto cert = dir.write("cert.pem", peer_identity().cert_pem);
  const auto key = dir.write("key.pem", peer_identity().key_pem);
  // With -showcerts s_client prints each certificate the server sends, so a second one from the
  // PEM would show up in the output.
  const auto s_client =
      run_command({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server.port()),
                   "-cert", cert, "-key", key, "-showcerts"},
                  true, "Q\n");
  std::size_t count = 0;
  // The search resumes one character after the last hit, so no hit is counted twice. The closing
  // line of a certificate reads END CERTIFICATE and does not match, which makes the count the
  // number of certificates.
  for (auto at = s_client.out.find("BEGIN CERTIFICATE"); at != std::string::npos;
       at = s_client.out.find("BEGIN CERTIFICATE", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << s_client.out;
  const std::string& served = device_identity().cert_pem;
  // The last character is cut off, normally the newline that ends PEM text, so the comparison does
  // not depend on how the output continues after the certificate.
  EXPECT_NE(s_client.out.find(served.substr(0, served.size() - 1)), std::string::npos);
}

// A bad identity does not make the start fail. The start succeeds, the failure arrives as an event
// and the server then stops, so callers have to watch the events to learn of it.
TEST(ServerTls, AnUnusableKeyStartsAndThenReportsTheListenerFailure) {
  ServerSetup setup = tls_setup();
  setup.tls->key_pem = peer_identity().key_pem;  // another identity's key
  TestServer server(setup);
  ASSERT_TRUE(server.started()) << server.start_error();

  auto event = server.next_event();
  ASSERT_TRUE(event.has_value());
  const auto* failed = std::get_if<ServerEventV2::ListenerFailed>(&event->value);
  // An assertion and not an expectation, because get_if returns null for any other event and the
  // next line dereferences the pointer.
  ASSERT_NE(failed, nullptr);
  EXPECT_NE(failed->message.find("private key"), std::string::npos) << failed->message;
  // The server stops by itself.
  util::block_on(server.handle().wait_stopped());
  // Checked only after the wait has returned, so the flag cannot lag behind. The test never asks
  // for a shutdown; the failure alone ends the server.
  EXPECT_TRUE(server.handle().is_stopped());

  // Garbage in place of the key fails the same way.
  ServerSetup garbage = tls_setup();
  // The first key was readable but did not belong to the certificate. This one cannot be read as a
  // key at all, yet the outcome is the same kind of event.
  garbage.tls->key_pem = "not a key";
  TestServer second(garbage);
  ASSERT_TRUE(second.started()) << second.start_error();
  auto second_event = second.next_event();
  ASSERT_TRUE(second_event.has_value());
  EXPECT_TRUE(std::holds_alternative<ServerEventV2::ListenerFailed>(second_event->value));
}

TEST(ServerTls, ReportsAListenerFailureEvenWhenTheEventChannelIsFull) {
  // The channel holds 32 events and the loop below puts in exactly 32, so the failure report finds
  // no free place when it is raised.
  auto [sender, receiver] = util::bounded_channel<ServerEventV2>(32);
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(sender.try_send(ServerEventV2::SessionEnd{"queued-" + std::to_string(i), false}),
              util::TrySendResult::Sent);
  }
  // The sending half stays in scope unused until the test ends. The stop awaited below therefore
  // comes from the failed listener and not from a shutdown request.
  auto [shutdown_sender, shutdown_receiver] = util::oneshot<std::monostate>();
  // The server is started directly and not through TestServer, because the test has to supply the
  // event channel it filled itself. Port 0 lets the system choose a free port.
  auto started = util::block_on(server::start_with_port(
      trevalin::http::state::ClientInfo{"A", "2.2", "F", std::nullopt, std::nullopt}, 0,
      server::TlsConfig{device_identity().cert_pem, "not a key"}, server::WebConfig{}, std::nullopt,
      server::ServerConfigV2{std::nullopt, true, sender}, std::move(shutdown_receiver)));
  ASSERT_TRUE(started);
  // Nothing has been received yet at this point, so the channel is still full. The wait returning
  // shows that an unread event queue does not hold up the stop.
  util::block_on(started->wait_stopped());

  // The queued events come first, then the failure that did not fit.
  for (int i = 0; i < 32; ++i) {
    auto event = util::block_on(receiver.recv());
    ASSERT_TRUE(event.has_value());
    ASSERT_TRUE(std::holds_alternative<ServerEventV2::SessionEnd>(event->value)) << i;
  }
  auto failure = util::block_on(receiver.recv());
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(std::holds_alternative<ServerEventV2::ListenerFailed>(failure->value));
}

TEST(ServerTls, RaisesRegisterOnlyForAProvenFingerprint) {
  // The upload share lets the client without a certificate through the handshake, which the second
  // call below needs.
  TestServer server(tls_setup(ServerSetup::Web::Upload));
  ASSERT_TRUE(server.started()) << server.start_error();
  ClientFiles files;
  const auto with_cert = files.args_for(peer_identity());
  const std::string url = server.url("/api/trevalin/v2/register", false, true);
  // The arguments are taken by value because each call appends to them, so with_cert can be used
  // again unchanged.
  const auto post = [&](std::vector<std::string> args, const std::string& claim) {
    args.insert(args.end(), {"-X", "POST", "--data-binary", register_body(claim)});
    return curl(url, args);
  };

  // A claim that differs from the certificate: answered, no event.
  const auto differing = post(with_cert, "0000" + peer_identity().fingerprint.substr(4));
  // The claim has the right length but its first four characters are replaced. The server still
  // answers with its own description, so the client cannot tell from the status that no event was
  // raised.
  EXPECT_EQ(differing.status, 200);
  EXPECT_NE(differing.body.find(device_identity().fingerprint), std::string::npos);
  // No certificate at all (a browser-like client): answered, no event.
  EXPECT_EQ(post({"-k"}, peer_identity().fingerprint).status, 200);
  // The certificate's fingerprint in lower case: proven.
  EXPECT_EQ(post(with_cert, lower(peer_identity().fingerprint)).status, 200);

  auto event = server.next_event();
  ASSERT_TRUE(event.has_value());
  const auto* reg = std::get_if<ServerEventV2::Register>(&event->value);
  ASSERT_NE(reg, nullptr);
  // The event carries the fingerprint as the client wrote it, here in lower case. Comparing it
  // with the certificate ignores case but does not rewrite it.
  EXPECT_EQ(reg->info.fingerprint, lower(peer_identity().fingerprint));
  // Three calls were answered and one event was raised. An event from either of the first two
  // would have been received first or would still be waiting here.
  EXPECT_FALSE(server.events().try_recv().has_value());
}

}  // namespace
