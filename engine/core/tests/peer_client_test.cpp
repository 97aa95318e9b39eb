// The peer client on its own: URLs and scoped host names, error texts, the
// pinned server check, and every exchange against a scripted server on
// loopback whose answers the tests choose.

#include <zelvo_test/closed_port.hpp>
#include "peer_client_support.hpp"

#include <trevalin/http/client/error.hpp>
#include <trevalin/http/client/http_client.hpp>
#include <trevalin/http/client/mod.hpp>
#include <trevalin/http/client/response.hpp>
#include <trevalin/http/client/scoped_host.hpp>
#include <trevalin/http/client/server_cert_verifier.hpp>
#include <trevalin/http/client/url.hpp>
#include <trevalin/util/runtime.hpp>

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <future>

namespace {

using namespace peer_client_test;
namespace client = trevalin::http::client;
namespace dto = trevalin::http::dto;
namespace transfer = trevalin::model::transfer;
using client::ClientError;
using client::HttpErrorKind;
using client::TvHttpClient;
using trevalin::util::block_on;
using zelvo_test::ClosedPort;
using trevalin::util::CancellationToken;

// ---- scoped host names and URLs -------------------------------------------

TEST(ScopedHost, HostTextsOfLinkLocalAndOtherAddresses) {
  // Left is the host as a caller gives it, right is how it goes into a URL. A numeric zone turns
  // the address into a label: colons become dashes and the percent sign becomes an "s". The first
  // three rows reach the same canonical address from different spellings, so a leading plus in the
  // zone does not matter. The zone must fit 32 bits: 4294967296 is 2^32, one too many, so that
  // address falls back to brackets with its text untouched. Hosts without a colon pass through as
  // they are.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fe80::1%4", "fe80--1s4.scoped.trevalin.internal"},
      {"FE80:0:0:0:0:0:0:1%4", "fe80--1s4.scoped.trevalin.internal"},
      {"fe80::1%+7", "fe80--1s7.scoped.trevalin.internal"},
      // The longer of two zero runs is the one compressed.
      {"fe80:0:0:1:0:0:0:2%12", "fe80-0-0-1--2s12.scoped.trevalin.internal"},
      {"::ffff:192.168.1.2%3", "[::ffff:192.168.1.2%3]"},
      {"fe80::1%", "[fe80::1%]"},
      {"fe80::1%+", "[fe80::1%+]"},
      {"fe80::1%en0", "[fe80::1%en0]"},
      {"fe80::1%4294967296", "[fe80::1%4294967296]"},
      {"fe80::1%-1", "[fe80::1%-1]"},
      {"::1", "[::1]"},
      {"192.168.1.20", "192.168.1.20"},
      {"peer.local", "peer.local"},
  };
  for (const auto& [host, expected] : cases) {
    EXPECT_EQ(client::url::host_text(host), expected) << host;
  }
}

// Decoding is the way back from a label to an endpoint that can be dialled. It has to be strict,
// because a name it accepts is taken as a literal address rather than looked up.
TEST(ScopedHost, DecodesOnlyWellFormedNames) {
  auto decoded = client::scoped_host::decode("fe80--1s4.scoped.trevalin.internal");
  ASSERT_TRUE(decoded);
  // Address bytes and zone are checked apart: comparing whole IPv6 address objects also compares
  // the scope id, so the decoded address would not equal an unscoped fe80::1.
  EXPECT_EQ(decoded->address().to_v6().to_bytes(),
            boost::asio::ip::make_address_v6("fe80::1").to_bytes());
  EXPECT_EQ(decoded->address().to_v6().scope_id(), 4u);
  // The name holds no port, so the endpoint comes back with port 0 and the real port must be
  // supplied from elsewhere.
  EXPECT_EQ(decoded->port(), 0);

  // A leading pair of dashes stands for the "::" at the start of an address, so "--1" is ::1. The
  // zone may carry a plus sign here too, as it may in the host text.
  auto loopback = client::scoped_host::decode("--1s+1.scoped.trevalin.internal");
  ASSERT_TRUE(loopback);
  EXPECT_TRUE(loopback->address().is_loopback());
  EXPECT_EQ(loopback->address().to_v6().scope_id(), 1u);

  // The rows without a note break the zone or address rules: 4294967296 is one past the largest
  // 32-bit value, a minus sign is not allowed, and "--1%5" puts a second zone inside the address
  // part. "fe80-1" becomes fe80:1, which has too few groups to be an address.
  for (const char* name : {
           "fe80--1s4.SCOPED.trevalin.internal",    // suffix is case-sensitive
           "fe80--1s4.scoped.trevalin.internal.",   // not the suffix
           ".scoped.trevalin.internal",             // no label
           "fe80--1.scoped.trevalin.internal",      // no "s"
           "fe80--1s.scoped.trevalin.internal",     // no zone digits
           "fe80--1s4s5.scoped.trevalin.internal",  // split at the first "s" only
           "fe80--1s4294967296.scoped.trevalin.internal",
           "fe80--1s-4.scoped.trevalin.internal",
           "fe80-1s4.scoped.trevalin.internal",  // not an address
           "fe80--1%5s4.scoped.trevalin.internal",
           "peer.local",
       }) {
    EXPECT_FALSE(client::scoped_host::decode(name)) << name;
  }
}

// The samples cover where the compressed run of zeros can stand: in the middle, at the start, at
// the end, or nowhere. With "2001:db8::" the run comes directly before the "s", so the split must
// not swallow the dashes.
TEST(ScopedHost, EncodeAndDecodeAreInverse) {
  for (const char* text : {"fe80::1", "fe80::a:b:c:d", "fe80:1:2:3:4:5:6:7", "::1", "2001:db8::"}) {
    const auto address = boost::asio::ip::make_address_v6(text);
    const auto name = client::scoped_host::encode(address, 42);
    auto back = client::scoped_host::decode(name);
    ASSERT_TRUE(back) << name;
    // Whole addresses are compared here, so a lost or changed zone fails the test just as a
    // changed address would.
    EXPECT_EQ(back->address().to_v6(), boost::asio::ip::make_address_v6(std::string(text) + "%42"));
  }
}

TEST(TargetUrl, TextForms) {
  // Values are given in member order: host, scheme, path below the API root, query pairs, port,
  // version. The host and the query values are raw text; encoding happens when the URL is written
  // out, so encoding them beforehand would do it twice.
  client::url::TargetUrl upload{
      "192.168.1.20", "http",
      "/upload",      {{"sessionId", "a b"}, {"fileId", "f1"}, {"token", "t"}},
      53317,          client::url::ApiVersion::V2};
  EXPECT_EQ(upload.to_string(),
            "http://192.168.1.20:53317/api/trevalin/v2/upload?sessionId=a+b&fileId=f1&token=t");
  // The same URL up to the question mark. Session id and token sit in the query, so this form can
  // be shown where those must not appear.
  EXPECT_EQ(upload.to_string_without_query(), "http://192.168.1.20:53317/api/trevalin/v2/upload");

  // The scoped host goes in as an ordinary address with its zone and is rewritten to the label
  // form inside to_string. With no query pairs, no question mark is written either.
  client::url::TargetUrl reg{"fe80::1%4", "https", "/register",
                             {},          3333,    client::url::ApiVersion::V2};
  EXPECT_EQ(reg.to_string(),
            "https://fe80--1s4.scoped.trevalin.internal:3333/api/trevalin/v2/register");

  // Port 80 is written out although it is the default for http, and an IPv6 address without a zone
  // gets brackets so that its colons cannot be read as the port separator.
  client::url::TargetUrl v3{
      "::1", "http", "/cancel", {{"sessionId", "s"}}, 80, client::url::ApiVersion::V3};
  EXPECT_EQ(v3.to_string(), "http://[::1]:80/api/trevalin/v3/cancel?sessionId=s");
}

TEST(TargetUrl, QueryValuesAreFormEncoded) {
  // These are the rules of HTML form encoding, not of plain percent encoding: a space becomes a
  // plus, a literal plus must therefore become %2B, and the tilde is escaped. Text beyond ASCII is
  // escaped byte by byte, so the two UTF-8 bytes C3 A9 give %C3%A9.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a&b", "a%26b"},
      {"a=b", "a%3Db"},
      {"a b", "a+b"},
      {"*-._", "*-._"},
      {"~!'()", "%7E%21%27%28%29"},
      {"\xC3\xA9", "%C3%A9"},
      {"", ""},
      {"/?#+%", "%2F%3F%23%2B%25"},
  };
  for (const auto& [value, encoded] : cases) {
    EXPECT_EQ(client::url::form_urlencode({{"pin", value}}), "pin=" + encoded) << value;
  }
  // Names go through the same encoding as values, and pairs keep the order they were given in.
  EXPECT_EQ(client::url::form_urlencode({{"a", "1"}, {"b c", "2"}}), "a=1&b+c=2");
}

// ---- errors -----------------------------------------------------------------

TEST(ClientErrorText, DisplayTexts) {
  // A status error reads as the number, a semicolon, then None or Some with the message quoted and
  // escaped. The row with the explicit length 8 needs it: built from a plain C string, the text
  // would end at the embedded NUL, and the "d" behind it would be lost.
  const std::vector<std::pair<ClientError, std::string>> cases = {
      {ClientError::status_code(404, std::nullopt), "404;None"},
      {ClientError::status_code(500, std::nullopt), "500;None"},
      {ClientError::status_code(401, "abc"), "401;Some(\"abc\")"},
      {ClientError::status_code(403, "say \"no\" \\ now"), "403;Some(\"say \\\"no\\\" \\\\ now\")"},
      {ClientError::status_code(400, std::string("a\tb\r\nc\0d", 8)),
       "400;Some(\"a\\tb\\r\\nc\\0d\")"},
      {ClientError::status_code(400, "\x1b[0m\x7f"), "400;Some(\"\\u{1b}[0m\\u{7f}\")"},
      // Combining marks, non-printing and format characters are escaped;
      // other characters stay as they are.
      {ClientError::status_code(400, "e\xCC\x81 \xC3\xA9"), "400;Some(\"e\\u{301} \xC3\xA9\")"},
      {ClientError::status_code(400,
                                "a\xC2\xA0"
                                "b\xE2\x80\x8B"),
       "400;Some(\"a\\u{a0}b\\u{200b}\")"},
      {ClientError::status_code(400, "\xF0\x9F\x98\x80"), "400;Some(\"\xF0\x9F\x98\x80\")"},
      {ClientError::cancelled(), "Upload cancelled"},
      {ClientError::http(HttpErrorKind::Connect, "error connecting to x: refused"),
       "error connecting to x: refused"},
      {ClientError::other("TLS info not found"), "TLS info not found"},
      {ClientError::json("bad"), "bad"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
  EXPECT_EQ(client::StatusCodeError({401, "abc"}).debug_string(),
            "StatusCodeError { status: 401, message: Some(\"abc\") }");
}

TEST(ClientErrorText, OnlyAnswerlessHttpFailuresAreUnreachable) {
  // These four kinds mean that no answer came from the peer, which is what callers take as "not
  // there". A Body or Decode failure comes after the peer was reached, and a status is itself an
  // answer, so the checks below expect false for them.
  for (auto kind : {HttpErrorKind::Builder, HttpErrorKind::Connect, HttpErrorKind::Timeout,
                    HttpErrorKind::Request}) {
    EXPECT_TRUE(ClientError::http(kind, "x").is_unreachable());
  }
  EXPECT_FALSE(ClientError::http(HttpErrorKind::Body, "x").is_unreachable());
  EXPECT_FALSE(ClientError::http(HttpErrorKind::Decode, "x").is_unreachable());
  EXPECT_FALSE(ClientError::status_code(500, std::nullopt).is_unreachable());
  EXPECT_FALSE(ClientError::cancelled().is_unreachable());
  EXPECT_FALSE(ClientError::other("x").is_unreachable());
}

TEST(ClientErrorText, StatusMessageFromErrorBodies) {
  struct Case {
    std::string body;
    std::string content_type;
    std::string display;
  };
  // The message is taken from a JSON object with a single "message" field, and other fields beside
  // it do no harm. When that does not work, as with a missing or repeated "message", the whole
  // body text becomes the message. Text is decoded by the declared charset: 0x80 in windows-1252
  // is the euro sign, while a byte that is invalid UTF-8 becomes U+FFFD. The split literals keep
  // the "b" from being read as part of the hex escape.
  const std::vector<Case> cases = {
      {R"({"message":"abc"})", "application/json", "401;Some(\"abc\")"},
      {R"({"message":"abc","other":1})", "application/json", "401;Some(\"abc\")"},
      {"Forbidden", "text/plain", "401;Some(\"Forbidden\")"},
      {"", "", "401;None"},
      {R"({"message":""})", "application/json", "401;None"},
      {R"({"other":1})", "application/json", "401;Some(\"{\\\"other\\\":1}\")"},
      {R"({"message":"a","message":"b"})", "",
       "401;Some(\"{\\\"message\\\":\\\"a\\\",\\\"message\\\":\\\"b\\\"}\")"},
      {"caf\xE9", "text/plain; charset=ISO-8859-1", "401;Some(\"caf\xC3\xA9\")"},
      {"\x80", "text/plain;charset=\"windows-1252\"", "401;Some(\"\xE2\x82\xAC\")"},
      {"a\xFF"
       "b",
       "text/plain",
       "401;Some(\"a\xEF\xBF\xBD"
       "b\")"},
      {"\xEF\xBB\xBFhi", "text/plain", "401;Some(\"hi\")"},
  };
  for (const auto& c : cases) {
    client::HttpResponse response;
    response.status = 401;
    response.content_type = c.content_type;
    response.body.emplace(c.body);
    EXPECT_EQ(client::into_error(response).to_string(), c.display) << c.body;
  }
  // The body is optional and, once present, holds either text or the failure that ended reading
  // it. A body that could not be read must not hide the status: the error stays a 500, just
  // without a message.
  client::HttpResponse unread;
  unread.status = 500;
  unread.body.emplace(trevalin::util::unexpected(client::HttpError{HttpErrorKind::Body, "cut"}));
  EXPECT_EQ(client::into_error(unread).to_string(), "500;None");
}

TEST(ClientErrorText, ResponseCertificateChecks) {
  // Three states are told apart: no TLS data at all, as after plain HTTP; TLS without a peer
  // certificate; and a certificate that fails its own checks. The first two have different texts,
  // so a log shows which one it was.
  client::HttpResponse plain;
  EXPECT_EQ(client::verify_cert_from_res(plain).error().message, "TLS info not found");
  EXPECT_EQ(client::cert_fingerprint_from_res(plain).error().message, "TLS info not found");
  client::HttpResponse no_cert;
  no_cert.tls.emplace();
  EXPECT_EQ(client::verify_cert_from_res(no_cert).error().message, "Certificate not found");
  EXPECT_EQ(client::cert_fingerprint_from_res(no_cert).error().message, "Certificate not found");
  // Valid from two hours ago until one hour ago, so it has expired whatever the small differences
  // between clock readings.
  const auto expired = make_certificate(-7200, -3600, false);
  client::HttpResponse old;
  old.tls.emplace();
  old.tls->peer_certificate_der =
      trevalin::crypto::cert::Certificate::from_pem(expired.cert_pem)->der();
  EXPECT_EQ(client::verify_cert_from_res(old).error().message, "Time validity error");
  // Reading the fingerprint does not judge the certificate: the expired one still yields its
  // fingerprint. A caller that needs validity has to ask verify_cert_from_res as well.
  EXPECT_EQ(*client::cert_fingerprint_from_res(old), expired.fingerprint);
}

// ---- the pinned verifier ------------------------------------------------------

std::vector<std::uint8_t> der_of(const std::string& pem) {
  // The text must hold a certificate that parses, as those built by the test helpers do, since the
  // result is used without a check.
  return trevalin::crypto::cert::Certificate::from_pem(pem)->der();
}

std::string lower(std::string text) {
  // The cast matters: tolower has undefined behaviour for negative values, which a plain char can
  // hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(PinnedServerCertVerifier, PinsByFingerprintIgnoringCase) {
  using client::server_cert_verifier::PinnedServerCertVerifier;
  const auto& a = identity_a();
  const auto der = der_of(a.cert_pem);
  // The same certificate passes with the pin as generated, with the pin in lower case, and with no
  // pin at all. The pin is brought to upper case when the verifier is built, which the
  // expected_fingerprint check shows.
  EXPECT_TRUE(PinnedServerCertVerifier(a.fingerprint).verify_server_cert(der));
  EXPECT_TRUE(PinnedServerCertVerifier(lower(a.fingerprint)).verify_server_cert(der));
  EXPECT_TRUE(PinnedServerCertVerifier(std::nullopt).verify_server_cert(der));
  EXPECT_EQ(PinnedServerCertVerifier(lower(a.fingerprint)).expected_fingerprint(), a.fingerprint);

  const auto& b = identity_b();
  // Apart from letter case, the comparison is exact. Spaces around the pin are not trimmed, and
  // the first 63 characters of the right fingerprint do not pass as a match.
  for (const std::string& pin : {b.fingerprint, a.fingerprint + " ", " " + a.fingerprint,
                                 a.fingerprint.substr(0, 63), std::string()}) {
    auto verdict = PinnedServerCertVerifier(pin).verify_server_cert(der);
    ASSERT_FALSE(verdict) << pin;
    // The error text shows the pin in its stored upper-case form, so the expected text is built
    // from an upper-cased copy. The pin variable itself stays as given for the failure output.
    std::string upper_pin = pin;
    for (char& c : upper_pin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(verdict.error().message, "server certificate fingerprint mismatch: expected " +
                                           upper_pin + ", got " + a.fingerprint);
  }
}

TEST(PinnedServerCertVerifier, ChecksValidityAndSelfSignatureBeforeThePin) {
  using client::server_cert_verifier::PinnedServerCertVerifier;
  // No pin is set, so a refusal can come from the validity period alone. Going unpinned drops the
  // fingerprint comparison and nothing else.
  const auto expired = make_certificate(-7200, -3600, false);
  auto verdict =
      PinnedServerCertVerifier(std::nullopt).verify_server_cert(der_of(expired.cert_pem));
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error().message, "server certificate is not valid: Time validity error");

  // The period is fine and the pin is this certificate's own fingerprint, so both of those checks
  // would pass. What is left to refuse it is the signature, which was made by another key.
  const auto foreign = make_certificate(-3600, 3600, true);
  verdict =
      PinnedServerCertVerifier(foreign.fingerprint).verify_server_cert(der_of(foreign.cert_pem));
  ASSERT_FALSE(verdict);
  EXPECT_TRUE(verdict.error().message.starts_with("server certificate is not valid: "))
      << verdict.error().message;

  // Input that is not a certificate must come back as an ordinary verdict with the same prefix, so
  // callers need no separate path for peers that send garbage.
  const std::vector<std::uint8_t> junk = {0x30, 0x03, 0x02, 0x01, 0x01};
  verdict = PinnedServerCertVerifier(std::nullopt).verify_server_cert(junk);
  ASSERT_FALSE(verdict);
  EXPECT_TRUE(verdict.error().message.starts_with("server certificate is not valid: "));
}

TEST(BuildHttpClient, RefusesUnusableIdentities) {
  const auto& a = identity_a();
  const auto& b = identity_b();
  struct Case {
    std::string key, cert;
  };
  // In the third row both texts are good on their own, but the key belongs to the other identity.
  // Building the client has to compare the two, or the mistake would show up later as a failing
  // handshake.
  for (const auto& c : std::vector<Case>{{a.key_pem, "not a certificate"},
                                         {"not a key", a.cert_pem},
                                         {b.key_pem, a.cert_pem},
                                         {"", ""}}) {
    auto built = TvHttpClient::create(c.key, c.cert, false, std::nullopt, std::nullopt);
    ASSERT_FALSE(built);
    // The kind is Other rather than Http, so is_unreachable is false: a broken identity of our own
    // must not make a peer look absent.
    EXPECT_EQ(built.error().kind(), ClientError::Kind::Other) << built.error();
  }
  // A short pin is accepted when the client is built; its length is not checked there. It is
  // stored in upper case, and such a pin simply matches no certificate later.
  auto built = TvHttpClient::create(a.key_pem, a.cert_pem, false, "ab", std::nullopt);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->as_v2()->http_client().connect_timeout(), std::chrono::seconds(5));
  EXPECT_EQ(built->as_v2()->http_client().expected_fingerprint(), "AB");
  // This client differs from the one above in three ways: protocol version 3, no pin, and a limit
  // of 1500 ms. The limit covers the request as a whole, and the separate 5 second limit for
  // connecting is then not set.
  auto unpinned = TvHttpClient::create(a.key_pem, a.cert_pem, true, std::nullopt,
                                       std::chrono::milliseconds(1500));
  ASSERT_TRUE(unpinned);
  ASSERT_TRUE(unpinned->as_v3());
  EXPECT_FALSE(unpinned->as_v3()->http_client().connect_timeout());
  EXPECT_EQ(unpinned->as_v3()->http_client().request_timeout(), std::chrono::milliseconds(1500));
}

// ---- exchanges against the scripted server -----------------------------------

dto::RegisterDto sender_info() {
  // The values are picked so that the two protocol versions write them differently. Version 2
  // sends the token as "fingerprint" and the web interface flag as "download", with enum names in
  // lower case; version 3 keeps the field names and writes enum names in upper case.
  // PrepareUploadRequestShapes checks both forms.
  dto::RegisterDto info;
  info.alias = "Sender";
  info.version = "2.1";
  info.device_model = "Linux";
  info.device_type = trevalin::model::discovery::DeviceType::Desktop;
  info.token = identity_a().fingerprint;
  info.port = 53317;
  info.protocol = trevalin::model::discovery::ProtocolType::Https;
  info.has_web_interface = true;
  return info;
}

// The map key must equal the file's id, and "f1" is also the id that the session answer and the
// upload helper use. The default size of 5 is the length of "hello", which upload_text sends.
transfer::FileMap one_file(std::uint64_t size = 5) {
  transfer::FileMap files;
  transfer::FileDto file;
  file.id = "f1";
  file.file_name = "a.txt";
  file.size = size;
  file.file_type = "text/plain";
  files["f1"] = file;
  return files;
}

TvHttpClient make_client(std::optional<std::string> pin = std::nullopt, bool v3 = false,
                         std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  // The client shows identity A, while TLS servers in these tests mostly show identity B. With two
  // different certificates, a fingerprint taken from the wrong end of the connection cannot pass
  // unnoticed.
  auto built = TvHttpClient::create(identity_a().key_pem, identity_a().cert_pem, v3, std::move(pin),
                                    timeout);
  EXPECT_TRUE(built);
  return std::move(*built);
}

trevalin::util::Expected<dto::PrepareUploadResult, ClientError> prepare(
    const TvHttpClient& c, bool https, std::uint16_t port, std::optional<std::string> pin = {},
    CancellationToken cancel = {}, std::string host = "127.0.0.1") {
  // The calling thread blocks until the exchange is over. Tests that must act while a request is
  // running therefore call this from a second thread.
  return block_on(
      c.prepare_upload(https, host, port, std::move(pin), sender_info(), one_file(), cancel));
}

trevalin::util::Expected<void, ClientError> upload_text(const TvHttpClient& c, bool https,
                                                        std::uint16_t port,
                                                        std::string text = "hello") {
  // The single chunk fits the channel's capacity of 2, so try_send succeeds before anything reads
  // from the other end.
  auto [tx, rx] = trevalin::util::bounded_channel<trevalin::util::Bytes>(2);
  EXPECT_EQ(tx.try_send(trevalin::util::Bytes(std::move(text))),
            trevalin::util::TrySendResult::Sent);
  // Dropping the sender closes the channel, which is how the client learns that the content is
  // complete. While it stayed open, the upload would keep waiting for another chunk.
  tx.reset();
  return block_on(c.upload(https, "127.0.0.1", port, "s1", "f1", "secret-token",
                           transfer::FileContent::from_stream(std::move(rx)), nullptr, {}));
}

const std::string kSession = R"({"sessionId":"s1","files":{"f1":"t1"}})";

TEST(PeerClientExchange, PrepareUploadStatusHandling) {
  // A row has one of three outcomes: session_status for success with a session record, no_record
  // for success without one, or error for a failure. The last two fields narrow a failure down
  // further and are compared only when set.
  struct Case {
    std::string raw;
    std::optional<std::uint16_t> session_status;  // success with a record
    bool no_record = false;                       // success without one (204)
    std::optional<ClientError::Kind> error;
    std::string display;
    std::optional<HttpErrorKind> http_kind;
  };
  const auto ok = [](std::string raw, std::uint16_t status) {
    return Case{std::move(raw), status, false, std::nullopt, "", std::nullopt};
  };
  // A status error is compared by its whole text. The http_error helper below leaves the text
  // empty and compares the failure kind instead, since such texts hold details like the port,
  // which changes from run to run.
  const auto status_error = [](std::string raw, std::string display) {
    return Case{std::move(raw),     std::nullopt, false, ClientError::Kind::StatusCode,
                std::move(display), std::nullopt};
  };
  const auto http_error = [](std::string raw, HttpErrorKind kind) {
    return Case{std::move(raw), std::nullopt, false, ClientError::Kind::Http, "", kind};
  };
  // The 2xx and 3xx rows are taken as answers whose body must be a session record, with 204 as the
  // one that needs no body; the 4xx and 5xx rows become status errors. That is why the 301 with an
  // empty body ends as Decode. In the cut-off row 100 bytes are announced and 12 arrive before the
  // connection closes.
  const std::vector<Case> cases = {
      ok(response(200, "OK", kSession), 200),
      Case{response(204, "No Content"), std::nullopt, true, std::nullopt, "", std::nullopt},
      ok(response(201, "Created", kSession), 201),
      // A redirect is an answer like any other: its body must be the record.
      ok("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: " +
             std::to_string(kSession.size()) + "\r\n\r\n" + kSession,
         302),
      http_error("HTTP/1.1 301 Moved\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n",
                 HttpErrorKind::Decode),
      http_error(response(200, "OK", "not json", "text/plain"), HttpErrorKind::Decode),
      status_error(response(401, "Unauthorized", R"({"message":"abc"})"), "401;Some(\"abc\")"),
      status_error(response(401, "Unauthorized"), "401;None"),
      status_error(response(403, "Forbidden", "Forbidden", "text/plain"),
                   "403;Some(\"Forbidden\")"),
      status_error(response(409, "Conflict", R"({"message":"Blocked by another session"})"),
                   "409;Some(\"Blocked by another session\")"),
      status_error(response(500, "Internal Server Error"), "500;None"),
      // Interim answers are skipped.
      ok("HTTP/1.1 100 Continue\r\n\r\n" + response(200, "OK", kSession), 200),
      // The body is cut off before its declared length: the body kind.
      http_error("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"sessionId\"",
                 HttpErrorKind::Body),
      // No answer at all: the connection closes after the request.
      http_error("", HttpErrorKind::Request),
  };
  for (const auto& c : cases) {
    // A new server for each row keeps the request count at one. The reply uses the default
    // ReadAll, so the request body is read in full before the raw bytes go out or, for the row
    // without any, before the connection closes.
    ScriptedServer server([&](const Recorded&) { return Reply{c.raw}; });
    auto result = prepare(make_client(), false, server.port());
    // The server stores its record after it has written the answer, so the client can be done
    // first. Reading the list without this wait could find it empty.
    const auto requests = server.wait_for_requests(1);
    EXPECT_EQ(requests.size(), 1u) << c.raw;  // a redirect is never followed
    if (c.session_status || c.no_record) {
      ASSERT_TRUE(result) << c.raw << " -> " << result.error();
      if (c.no_record) {
        EXPECT_EQ(result->status, 204);
        EXPECT_FALSE(result->response);
      } else {
        EXPECT_EQ(result->status, *c.session_status);
        ASSERT_TRUE(result->response);
        EXPECT_EQ(result->response->session_id, "s1");
        EXPECT_EQ(result->response->files, (std::map<std::string, std::string>{{"f1", "t1"}}));
      }
      continue;
    }
    ASSERT_FALSE(result) << c.raw;
    EXPECT_EQ(result.error().kind(), *c.error) << c.raw << " -> " << result.error();
    if (!c.display.empty()) {
      EXPECT_EQ(result.error().to_string(), c.display);
    }
    if (c.http_kind) {
      EXPECT_EQ(result.error().http()->kind, *c.http_kind) << result.error();
      // Kind and reachability must agree: Connect, Timeout and Request failures count as
      // unreachable, while Body and Decode do not, because part of an answer had arrived.
      EXPECT_EQ(result.error().is_unreachable(),
                *c.http_kind != HttpErrorKind::Body && *c.http_kind != HttpErrorKind::Decode);
    }
  }
}

TEST(PeerClientExchange, PrepareUploadRequestShapes) {
  ScriptedServer server([](const Recorded&) { return Reply{response(204, "No Content")}; });
  // A PIN that is present goes into the query even when it has no characters, giving "?pin=",
  // while an absent PIN gives no query at all. The second value contains a space and an ampersand,
  // which would otherwise split the query.
  ASSERT_TRUE(prepare(make_client(), false, server.port(), std::string("")));
  ASSERT_TRUE(prepare(make_client(), false, server.port(), std::string("12 34&")));
  ASSERT_TRUE(prepare(make_client(), false, server.port()));
  ASSERT_TRUE(prepare(make_client(std::nullopt, true), false, server.port(), std::string("1234")));
  // The calls run one after another and the server handles one connection at a time, so the list
  // is in call order and can be indexed by position.
  const auto requests = server.wait_for_requests(4);
  ASSERT_EQ(requests.size(), 4u);

  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/trevalin/v2/prepare-upload?pin=");
  EXPECT_EQ(requests[1].target, "/api/trevalin/v2/prepare-upload?pin=12+34%26");
  EXPECT_EQ(requests[2].target, "/api/trevalin/v2/prepare-upload");
  EXPECT_EQ(requests[2].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[2].headers.at("host"), "127.0.0.1:" + std::to_string(server.port()));
  const auto v2 = nlohmann::json::parse(requests[2].body);
  // Version 2 renames fields on the way out: the token of the record is sent as "fingerprint", and
  // "token" itself must be absent. The web interface flag becomes "download".
  EXPECT_EQ(v2["info"]["fingerprint"], identity_a().fingerprint);
  EXPECT_EQ(v2["info"]["download"], true);
  EXPECT_EQ(v2["info"]["deviceType"], "desktop");
  EXPECT_EQ(v2["info"]["protocol"], "https");
  EXPECT_FALSE(v2["info"].contains("token"));
  EXPECT_EQ(v2["files"]["f1"]["fileName"], "a.txt");

  // Version 3: its own path, no PIN, no Content-Type, the record as given.
  EXPECT_EQ(requests[3].target, "/api/trevalin/v3/prepare-upload");
  EXPECT_FALSE(requests[3].headers.contains("content-type"));
  const auto v3 = nlohmann::json::parse(requests[3].body);
  EXPECT_EQ(v3["info"]["token"], identity_a().fingerprint);
  EXPECT_EQ(v3["info"]["hasWebInterface"], true);
  EXPECT_EQ(v3["info"]["deviceType"], "DESKTOP");
  EXPECT_EQ(v3["info"]["protocol"], "HTTPS");
}

TEST(PeerClientExchange, UploadAcceptsOnly200AndCancelAcceptsAnyAnswer) {
  // 201 and 204 are in the list because they are successes in HTTP, yet an upload counts as done
  // on exactly 200. The 404 carries a message to show that a refusal's text reaches the caller.
  for (int status : {200, 201, 204, 404, 500}) {
    ScriptedServer server([&](const Recorded&) {
      return Reply{response(status, "X", status == 404 ? R"({"message":"Not found"})" : "")};
    });
    auto uploaded = upload_text(make_client(), false, server.port());
    const auto requests = server.wait_for_requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target,
              "/api/trevalin/v2/upload?sessionId=s1&fileId=f1&token=secret-token");
    // The content comes from a stream whose length is not known ahead, so the body is chunked. The
    // final chunk marks its end, and body_complete is true only if that arrived.
    EXPECT_EQ(requests[0].headers.at("transfer-encoding"), "chunked");
    EXPECT_FALSE(requests[0].headers.contains("content-type"));
    EXPECT_TRUE(requests[0].body_complete);
    EXPECT_EQ(requests[0].body, "hello");
    if (status == 200) {
      EXPECT_TRUE(uploaded) << uploaded.error();
    } else {
      ASSERT_FALSE(uploaded);
      EXPECT_EQ(uploaded.error().status_code()->status, status);
    }
    if (status == 404) {
      EXPECT_EQ(uploaded.error().to_string(), "404;Some(\"Not found\")");
    }

    // The same statuses are now given to a cancel, and even a 500 counts as success: the result
    // says that the peer answered, not that it agreed. Failures to get an answer are still
    // reported, as the next test shows.
    ScriptedServer cancel_server([&](const Recorded&) { return Reply{response(status, "X")}; });
    auto cancelled =
        block_on(make_client().cancel(false, "127.0.0.1", cancel_server.port(), "s 1"));
    EXPECT_TRUE(cancelled) << status;
    const auto cancels = cancel_server.wait_for_requests(1);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].target, "/api/trevalin/v2/cancel?sessionId=s+1");
    // An explicit length of zero tells the peer that no body follows, so it does not have to wait
    // for one.
    EXPECT_EQ(cancels[0].headers.at("content-length"), "0");
  }
}

TEST(PeerClientExchange, NoListenerIsUnreachableForEveryRequest) {
  const ClosedPort closed;
  const std::uint16_t port = closed.port();
  auto prepared = prepare(make_client(), false, port);
  ASSERT_FALSE(prepared);
  // A refused connection is of the Connect kind, and the upload and cancel below must be judged
  // unreachable as well, so that a missing peer looks the same whichever request finds it.
  EXPECT_EQ(prepared.error().http()->kind, HttpErrorKind::Connect);
  EXPECT_TRUE(prepared.error().is_unreachable());
  auto cancelled = block_on(make_client().cancel(false, "127.0.0.1", port, "s"));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_unreachable());
  auto uploaded = upload_text(make_client(), false, port);
  ASSERT_FALSE(uploaded);
  EXPECT_TRUE(uploaded.error().is_unreachable());
  // The upload's query (its token) is not part of any error text.
  EXPECT_EQ(uploaded.error().to_string().find("secret-token"), std::string::npos)
      << uploaded.error();
  // The path must still be in the text. Otherwise the check above would also pass for an error
  // that names no URL at all.
  EXPECT_NE(uploaded.error().to_string().find("/api/trevalin/v2/upload"), std::string::npos);
}

TEST(PeerClientExchange, ErrorTextsNeverCarryTheQuery) {
  // A decode failure names the URL; the PIN stays out of it.
  ScriptedServer server([](const Recorded&) { return Reply{response(200, "OK", "[]")}; });
  // "[]" is valid JSON but not a session record, so the answer arrives whole and then fails to
  // decode. Both checks on the text are needed: the path is present and the PIN is not.
  auto result = prepare(make_client(), false, server.port(), std::string("9876"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().http()->kind, HttpErrorKind::Decode);
  EXPECT_NE(result.error().to_string().find("/api/trevalin/v2/prepare-upload"), std::string::npos);
  EXPECT_EQ(result.error().to_string().find("9876"), std::string::npos) << result.error();
}

TEST(PeerClientExchange, HostTextsThatWouldMoveTheRequestAreInvalidUrls) {
  // A slash, question mark or hash would end the host early, and an "at" sign would turn the part
  // before it into user information, so the request could go to another place or path. The two
  // zoned addresses are the kind that host_text leaves in brackets with the zone still inside,
  // which is no valid URL host.
  for (const char* host : {"127.0.0.1/x", "user@127.0.0.1", "127.0.0.1?a", "127.0.0.1#f",
                           "fe80::1%en0", "::ffff:127.0.0.1%1", "a b", ""}) {
    auto result = block_on(make_client().cancel(false, host, 80, "s"));
    ASSERT_FALSE(result) << host;
    // The request fails while its URL is built, before any connection, hence the fixed port 80
    // with no server behind it.
    EXPECT_EQ(result.error().http()->kind, HttpErrorKind::Builder) << host << result.error();
    EXPECT_TRUE(result.error().is_unreachable());
  }
}

TEST(PeerClientExchange, AnswerBodiesAreCapped) {
  // An endless chunked answer: the client stops at its cap.
  ScriptedServer server([](const Recorded&) {
    std::string raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The chunk size line is hexadecimal: 100000 is 1,048,576, the same number of spaces that
    // follow. Spaces are also legal before a JSON value, so nothing but the size can end the
    // reading.
    const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
    // Twenty chunks of 1 MiB make 20 MiB against a cap of 16,777,216 bytes, or 16 MiB, so the
    // limit is passed in the 17th chunk.
    for (int i = 0; i < 20; ++i) raw += chunk;
    return Reply{raw};
  });
  auto result = prepare(make_client(), false, server.port());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().http()->kind, HttpErrorKind::Body) << result.error();
  EXPECT_NE(result.error().to_string().find("larger than 16777216 bytes"), std::string::npos);

  // An error body over the cap reads as no message.
  ScriptedServer big_error([](const Recorded&) {
    // 17,000,000 bytes is 222,784 over the cap. The status line has already been read by then, so
    // the caller still gets the 500; the oversized body costs just the message.
    return Reply{"HTTP/1.1 500 X\r\nContent-Length: 17000000\r\n\r\n" + std::string(17000000, 'e')};
  });
  auto failed = prepare(make_client(), false, big_error.port());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "500;None");
}

TEST(PeerClientExchange, RequestTimeoutEndsASilentPeer) {
  ScriptedServer server([](const Recorded&) {
    Reply reply;
    // The server reads the request completely and then waits for the client to close, so the
    // client's 300 ms limit is what ends the exchange. The close that follows also lets the server
    // leave its own wait.
    reply.body = Reply::Body::Hang;
    return reply;
  });
  auto result = prepare(make_client(std::nullopt, false, std::chrono::milliseconds(300)), false,
                        server.port());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().http()->kind, HttpErrorKind::Timeout) << result.error();
  EXPECT_TRUE(result.error().is_unreachable());
}

TEST(PeerClientExchange, TokenCancelledBeforehandMeansNoConnection) {
  ScriptedServer server([](const Recorded&) { return Reply{response(204, "No Content")}; });
  CancellationToken cancel;
  // Cancelled before the first call, so the requests must notice the token before they connect. A
  // check made only while waiting for the answer would still reach the peer.
  cancel.cancel();
  auto result = prepare(make_client(), false, server.port(), std::nullopt, cancel);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_cancelled());
  EXPECT_EQ(result.error().to_string(), "Upload cancelled");
  // The generator feeding this stream runs on its own. When the refused upload drops the receiving
  // end, the generator's next send fails and it stops.
  auto uploaded = block_on(make_client().upload(
      false, "127.0.0.1", server.port(), "s", "f", "t",
      transfer::FileContent::from_stream(generated_content(4, 10)), nullptr, cancel));
  ASSERT_FALSE(uploaded);
  EXPECT_TRUE(uploaded.error().is_cancelled());
  // The counter rises on each accepted connection, before any request is read, so zero also rules
  // out a connection that was opened and closed at once.
  EXPECT_EQ(server.connections(), 0);
}

TEST(PeerClientExchange, TokenCancelledWhileWaitingForTheAnswer) {
  // The receiver leaves the offer undecided; only the token ends the wait.
  ScriptedServer server([](const Recorded&) {
    Reply reply;
    reply.body = Reply::Body::Hang;
    return reply;
  });
  CancellationToken cancel;
  // The request blocks its thread, so it runs on another one while this thread cancels it. The
  // lambda uses locals by reference, which is fine because the future is collected before they go
  // out of scope.
  auto pending = std::async(std::launch::async, [&] {
    return prepare(make_client(), false, server.port(), std::nullopt, cancel);
  });
  // In Hang mode this signal comes after the whole request has been read, so the client is past
  // sending and is waiting for the answer when the token is cancelled.
  ASSERT_TRUE(server.wait_until_partly_read());
  // The request holds its own copy of the token, taken when it was started. Cancelling this one
  // reaches it because copies share one state.
  cancel.cancel();
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_cancelled());
}

TEST(PeerClientExchange, CancellingTheAwaitingCallerEndsTheRequest) {
  // A caller may race a request against its own events (discovery does);
  // losing the race must end the request at once, not when the peer answers.
  ScriptedServer server([](const Recorded&) {
    Reply reply;
    reply.body = Reply::Body::Hang;
    return reply;
  });
  const auto c = make_client();
  // Client and port are passed as parameters rather than captured. The client is a reference,
  // which stays valid because it is declared outside and block_on does not return before the
  // coroutine has ended.
  auto outcome = block_on(
      [](const TvHttpClient& c, std::uint16_t port) -> boost::asio::awaitable<std::size_t> {
        using namespace boost::asio::experimental::awaitable_operators;
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        auto wait_for_server = [&]() -> boost::asio::awaitable<void> {
          // Gives up the race once the request is parked at the peer.
          timer.expires_after(std::chrono::milliseconds(100));
          co_await timer.async_wait(boost::asio::use_awaitable);
        };
        // The "or" operator runs both sides, cancels the one that is still going once the other
        // finishes, and resumes when both have ended. Index 0 would mean that the request finished
        // first, index 1 the timer.
        auto result = co_await (c.prepare_upload(false, "127.0.0.1", port, std::nullopt,
                                                 sender_info(), one_file(), {}) ||
                                wait_for_server());
        co_return result.index();
      }(c, server.port()));
  // Getting here at all is half of the check: the peer never answers, so a request that ignored
  // its cancellation would keep block_on from returning.
  EXPECT_EQ(outcome, 1u);
  // Confirms that the request had been sent in full. Without it the test would also pass if the
  // race were lost before the request had left.
  EXPECT_TRUE(server.wait_until_partly_read());
}

// ---- streamed uploads ----------------------------------------------------------

struct ProgressLog {
  // Guards the list against a progress callback that runs on another thread. Tests that read the
  // list directly do so after the upload has returned, when no more entries are added.
  std::mutex mutex;
  // One entry for each call of the progress callback, including zero for an empty chunk, so the
  // pieces can be checked and not just their sum.
  std::vector<std::size_t> chunks;
  void add(std::size_t n) {
    std::lock_guard lock(mutex);
    chunks.push_back(n);
  }
  std::size_t total() {
    std::lock_guard lock(mutex);
    std::size_t sum = 0;
    for (auto n : chunks) sum += n;
    return sum;
  }
};

class TempDir {
 public:
  TempDir() {
    // The process id keeps parallel test processes apart, and the test name keeps tests within one
    // process apart. Two of these in the same test would share a folder, and a test must be
    // running, since there is no current test info otherwise.
    path_ = std::filesystem::temp_directory_path() /
            ("zelvo-client-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left behind by a run that crashed may have this name. It
    // is removed first so that the test starts with an empty one.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(PeerClientUpload, StreamsAFileChunkByChunkWithProgress) {
  TempDir dir;
  const auto file = dir.path() / "data.bin";
  std::string content;
  // The extra 17 bytes make the last read from the file a short one, so the handling of a partial
  // final piece is covered too.
  for (std::size_t i = 0; i < 3 * 1024 * 1024 + 17; ++i)
    content.push_back(static_cast<char>(i * 31));
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the upload opens it; a named stream could still hold the tail in its buffer.
  std::ofstream(file, std::ios::binary) << content;
  for (bool https : {false, true}) {
    ScriptedServer server([](const Recorded&) { return Reply{response(200, "OK")}; },
                          https ? &identity_b() : nullptr);
    ProgressLog progress;
    auto uploaded = block_on(
        make_client(https ? std::optional(identity_b().fingerprint) : std::nullopt)
            .upload(https, "127.0.0.1", server.port(), "s1", "f1", "t",
                    transfer::FileContent::from_path(file.string()),
                    [&](const trevalin::util::Bytes& chunk) { progress.add(chunk.size()); }, {}));
    ASSERT_TRUE(uploaded) << uploaded.error();
    const auto requests = server.wait_for_requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].body_complete);
    // Compared inside EXPECT_TRUE on purpose: EXPECT_EQ would print both bodies, megabytes of
    // binary data, on a mismatch.
    EXPECT_TRUE(requests[0].body == content);
    // Progress counts content bytes and leaves out the chunk framing, so the sum is exactly the
    // file's size. At least two calls must have been made, which shows that the file was not
    // handed over in one piece.
    EXPECT_EQ(progress.total(), content.size());
    EXPECT_GE(progress.chunks.size(), 2u);
    if (https) {
      // The server asks for a client certificate without insisting on one, so this is what proves
      // that the upload presented its own.
      EXPECT_EQ(requests[0].client_fingerprint, identity_a().fingerprint);
    }
  }
}

TEST(PeerClientUpload, ChunksOfEverySizeArriveWholeAndInOrder) {
  // Chunks far larger than one TLS record or one socket write, next to tiny
  // ones: the body must arrive byte for byte, chunk boundaries regardless.
  const std::vector<std::size_t> sizes{(5u << 20) / 2 + 3, 1, 16 * 1024, (1u << 20) + 1, 7};
  // The same data is kept twice: as the separate chunks to send and as one string to compare with.
  // The five sizes are 2,621,443, 1, 16,384, 1,048,577 and 7 bytes, 3,686,412 in all; 16,384 is
  // exactly the most that one TLS record can carry.
  std::vector<std::string> chunks;
  std::string content;
  for (std::size_t size : sizes) {
    std::string chunk(size, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      // The byte depends on its position in the whole content, not in its chunk, because
      // content.size() is the offset where this chunk starts. Chunks that were swapped or shifted
      // would therefore not match.
      chunk[i] = static_cast<char>(((content.size() + i) * 2654435761u) >> 13);
    }
    content += chunk;
    chunks.push_back(std::move(chunk));
  }
  for (bool https : {false, true}) {
    ScriptedServer server([](const Recorded&) { return Reply{response(200, "OK")}; },
                          https ? &identity_b() : nullptr);
    // The capacity equals the number of chunks, so all of them can be queued before the upload
    // starts reading. With less room try_send would fail, as nothing empties the channel yet.
    // Copies are sent because the chunks are needed again for the second round.
    auto [tx, rx] = trevalin::util::bounded_channel<trevalin::util::Bytes>(chunks.size());
    for (const auto& chunk : chunks) {
      ASSERT_EQ(tx.try_send(trevalin::util::Bytes(std::string(chunk))),
                trevalin::util::TrySendResult::Sent);
    }
    tx.reset();
    auto uploaded =
        block_on(make_client(https ? std::optional(identity_b().fingerprint) : std::nullopt)
                     .upload(https, "127.0.0.1", server.port(), "s", "f", "t",
                             transfer::FileContent::from_stream(std::move(rx)), nullptr, {}));
    ASSERT_TRUE(uploaded) << (https ? "https: " : "http: ") << uploaded.error();
    const auto requests = server.wait_for_requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].body_complete);
    EXPECT_TRUE(requests[0].body == content) << (https ? "https" : "http");
  }
}

TEST(PeerClientUpload, EmptyContentSendsAnEmptyBodyNotAnEarlyEnd) {
  // One empty chunk (an empty text) must not be written as a chunk of its
  // own: that would be the final chunk.
  ScriptedServer server([](const Recorded&) { return Reply{response(200, "OK")}; });
  auto [tx, rx] = trevalin::util::bounded_channel<trevalin::util::Bytes>(2);
  // The empty chunk goes first and text follows it, so a client that took the empty one for the
  // end would deliver an empty body instead of "after".
  ASSERT_EQ(tx.try_send(trevalin::util::Bytes()), trevalin::util::TrySendResult::Sent);
  ASSERT_EQ(tx.try_send(trevalin::util::Bytes(std::string("after"))),
            trevalin::util::TrySendResult::Sent);
  tx.reset();
  ProgressLog progress;
  auto uploaded = block_on(make_client().upload(
      false, "127.0.0.1", server.port(), "s", "f", "t",
      transfer::FileContent::from_stream(std::move(rx)),
      [&](const trevalin::util::Bytes& chunk) { progress.add(chunk.size()); }, {}));
  ASSERT_TRUE(uploaded) << uploaded.error();
  const auto requests = server.wait_for_requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].body_complete);
  EXPECT_EQ(requests[0].body, "after");
  // Nothing is written for the empty chunk, but progress is still reported for it, so the callback
  // sees 0 and then 5.
  EXPECT_EQ(progress.chunks, (std::vector<std::size_t>{0, 5}));
}

TEST(PeerClientUpload, ContentReadErrorCutsTheConnectionBeforeTheBodyEnds) {
  // Small chunks are written on the connection's thread, so all of them are
  // out before the cut. Over TLS, chunks large enough for the sender's writer
  // thread may still be on their way when the connection is cut; either way
  // the body never ends.
  struct Case {
    bool https;
    std::string first, second;
  };
  // The test goes below TvHttpClient because a read failure has to be placed in the stream by
  // hand, and execute takes a stream whose items may be errors.
  auto client = trevalin::http::client::build_http_client(
      identity_a().key_pem, identity_a().cert_pem, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(client);
  // The plain case sends 2 × 1000 bytes, the TLS case 2 × 2 MiB, to take the two ways of writing
  // described above.
  for (const Case& c : {Case{false, std::string(1000, 'a'), std::string(1000, 'b')},
                        Case{true, std::string(2 << 20, 'c'), std::string(2 << 20, 'd')}}) {
    SCOPED_TRACE(c.https ? "https" : "http");
    ScriptedServer server([](const Recorded&) { return Reply{response(200, "OK")}; },
                          c.https ? &identity_b() : nullptr);
    // Two chunks, then the read failure the file reader would report.
    auto [tx, rx] = trevalin::util::bounded_channel<transfer::ContentItem>(4);
    ASSERT_EQ(tx.try_send(trevalin::util::Bytes(std::string(c.first))),
              trevalin::util::TrySendResult::Sent);
    ASSERT_EQ(tx.try_send(trevalin::util::Bytes(std::string(c.second))),
              trevalin::util::TrySendResult::Sent);
    ASSERT_EQ(
        tx.try_send(trevalin::util::unexpected(trevalin::util::error::IoError::from_errno(EIO))),
        trevalin::util::TrySendResult::Sent);
    // Closing the channel after the error item means that the client could see a normal end next.
    // The upload must stop at the error and not go on to finish the body.
    tx.reset();
    // Before "::" the name still means the namespace, although a local variable has the same name,
    // because lookup there ignores variables.
    client::HttpRequest request;
    request.target = {"127.0.0.1",   c.https ? "https" : "http", "/upload", {{"token", "t"}},
                      server.port(), client::url::ApiVersion::V2};
    request.stream.emplace(std::move(rx));
    auto result = block_on(client->execute(std::move(request)));
    ASSERT_FALSE(result);
    // A failure to read our own content has the same kind as a broken answer. It is not
    // unreachable: the peer was there, and trying it at another address would not help.
    EXPECT_EQ(result.error().http()->kind, HttpErrorKind::Body) << result.error();
    EXPECT_FALSE(result.error().is_unreachable());
    const auto requests = server.wait_for_requests(1);
    ASSERT_EQ(requests.size(), 1u);
    // The missing final chunk is what tells the receiver that the file is incomplete. If the
    // client ended the body properly here, a truncated file would look finished.
    EXPECT_FALSE(requests[0].body_complete);
    const std::string whole = c.first + c.second;
    if (c.https) {
      // How much got through is open, so any length up to the whole is accepted, but what did
      // arrive must be an unbroken beginning of the content.
      ASSERT_LE(requests[0].body.size(), whole.size());
      EXPECT_TRUE(requests[0].body == whole.substr(0, requests[0].body.size()));
    } else {
      EXPECT_EQ(requests[0].body, whole);
    }
  }

  // A path that cannot be read (a folder) ends the same way, through upload.
  TempDir dir;
  // Opening or reading a folder as a file fails, which brings a genuine failure through from_path
  // rather than one placed in the channel by hand.
  ScriptedServer folder_server([](const Recorded&) { return Reply{response(200, "OK")}; });
  auto uploaded = block_on(
      make_client().upload(false, "127.0.0.1", folder_server.port(), "s", "f", "t",
                           transfer::FileContent::from_path(dir.path().string()), nullptr, {}));
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error().http()->kind, HttpErrorKind::Body) << uploaded.error();
  const auto folder_requests = folder_server.wait_for_requests(1);
  ASSERT_EQ(folder_requests.size(), 1u);
  EXPECT_FALSE(folder_requests[0].body_complete);
}

// The ways a streamed body leaves the client: small chunks are written on the
// connection's thread; large ones over TLS go through the sender's own
// writer thread.
struct SendPath {
  bool https;
  std::size_t chunk;
};
// Plain and TLS with 64 KiB chunks, then TLS with 512 KiB chunks for the writer thread. The cancel
// and early refusal tests both run over all three.
constexpr SendPath kSendPaths[] = {{false, 64 * 1024}, {true, 64 * 1024}, {true, 512 * 1024}};

TEST(PeerClientUpload, CancelMidwayCutsTheConnectionBeforeTheBodyEnds) {
  // The cut must also stop the TLS sender's writer thread.
  for (const SendPath& c : kSendPaths) {
    const bool https = c.https;
    const std::size_t chunk = c.chunk;
    SCOPED_TRACE(chunk);
    // After its first 1 MiB the server signals and reads on to the end of the body, so a body that
    // was completed by mistake would be recorded as complete.
    ScriptedServer server(
        [](const Recorded&) {
          Reply reply{response(200, "OK")};
          reply.body = Reply::Body::ReadSome;
          reply.read_some_bytes = 1 << 20;
          return reply;
        },
        https ? &identity_b() : nullptr);
    CancellationToken cancel;
    std::atomic<std::size_t> sent{0};
    auto pending = std::async(std::launch::async, [&] {
      // 1,048,576 chunks of 64 KiB are 64 GiB, and the large chunks make eight times that, so the
      // upload cannot finish before it is cancelled. The generator makes chunks on demand through
      // a channel of four, so little of it is in memory at once.
      return block_on(make_client().upload(
          https, "127.0.0.1", server.port(), "s", "f", "t",
          transfer::FileContent::from_stream(generated_content(1 << 20, chunk)),
          [&](const trevalin::util::Bytes& piece) { sent += piece.size(); }, cancel));
    });
    // Cancelling earlier could hit the upload before its body had started, which is a different
    // case from a cut in the middle.
    ASSERT_TRUE(server.wait_until_partly_read());
    cancel.cancel();
    auto result = pending.get();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_cancelled());
    const auto requests = server.wait_for_requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].body_complete) << "the receiver must never see a complete body";
  }
}

TEST(PeerClientUpload, EarlyRefusalIsReadAsItsStatus) {
  // The receiver refuses after the header and closes without reading the
  // body; the answer must come through, not the broken pipe that follows.
  // The large body over TLS is still being sent by the writer thread when
  // the refusal comes.
  for (const SendPath& c : kSendPaths) {
    const bool https = c.https;
    const std::size_t chunk = c.chunk;
    for (int status : {403, 409}) {
      ScriptedServer server(
          [&](const Recorded&) {
            Reply reply{response(status, "Refused", R"({"message":"refused early"})")};
            reply.body = Reply::Body::Ignore;
            return reply;
          },
          https ? &identity_b() : nullptr);
      // 4096 chunks are 256 MiB at 64 KiB each and 2 GiB at 512 KiB, far more than socket buffers
      // take, so the client is still sending when the refusal arrives and the connection closes.
      auto uploaded = block_on(make_client().upload(
          https, "127.0.0.1", server.port(), "s", "f", "t",
          transfer::FileContent::from_stream(generated_content(4096, chunk)), nullptr, {}));
      ASSERT_FALSE(uploaded) << status;
      // Stops here for any other kind, so that a failure of the write itself, which would be an
      // Http error, is reported with its text.
      ASSERT_EQ(uploaded.error().kind(), ClientError::Kind::StatusCode)
          << (https ? "https " : "http ") << status << ": " << uploaded.error();
      EXPECT_EQ(uploaded.error().to_string(), std::to_string(status) + ";Some(\"refused early\")");
    }
  }
}

// ---- TLS, pinning and scoped hosts ---------------------------------------------

TEST(PeerClientTls, PinMismatchIsRefusedBeforeAnyRequest) {
  ScriptedServer server([](const Recorded&) { return Reply{response(204, "No Content")}; },
                        &identity_b());
  // The server presents identity B while the client expects A. The certificate is checked during
  // the handshake, so the mismatch counts as a failure to connect, and neither the file list nor a
  // PIN has been sent by then.
  auto result = prepare(make_client(identity_a().fingerprint), true, server.port());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().http()->kind, HttpErrorKind::Connect);
  EXPECT_TRUE(result.error().is_unreachable());
  EXPECT_NE(result.error().to_string().find("server certificate fingerprint mismatch: expected " +
                                            identity_a().fingerprint + ", got " +
                                            identity_b().fingerprint),
            std::string::npos)
      << result.error();
  auto cancelled =
      block_on(make_client(identity_a().fingerprint).cancel(true, "127.0.0.1", server.port(), "s"));
  EXPECT_FALSE(cancelled);
  // Waiting for zero requests returns at once with what is there. A record is made only after a
  // request header was read, so an empty list means that no request came through, although
  // connections were opened.
  EXPECT_TRUE(server.wait_for_requests(0).empty());
}

TEST(PeerClientTls, LowerCasePinAndMutualTls) {
  ScriptedServer server([](const Recorded&) { return Reply{response(200, "OK", kSession)}; },
                        &identity_b());
  // The server shows its certificate in the handshake and the pin is given in lower case, so this
  // covers the case rule over a real connection and not just in the verifier.
  auto result = prepare(make_client(lower(identity_b().fingerprint)), true, server.port());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->response->session_id, "s1");
  const auto requests = server.wait_for_requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].client_fingerprint, identity_a().fingerprint);
}

TEST(PeerClientTls, PeerCertificateMustBeSelfConsistent) {
  // Pinned to exactly the certificate it serves, but signed by another key.
  const auto foreign = make_certificate(-3600, 3600, true);
  ScriptedServer server([](const Recorded&) { return Reply{response(204, "No Content")}; },
                        &foreign);
  // The pin matches, so a client that stopped at comparing fingerprints would connect. The refusal
  // has to come from the signature check.
  auto result = prepare(make_client(foreign.fingerprint), true, server.port());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().to_string().find("server certificate is not valid: "), std::string::npos)
      << result.error();
  // Unpinned, an expired certificate is refused as well.
  const auto expired = make_certificate(-7200, -3600, false);
  ScriptedServer old_server([](const Recorded&) { return Reply{response(204, "No Content")}; },
                            &expired);
  auto old = prepare(make_client(), true, old_server.port());
  ASSERT_FALSE(old);
  EXPECT_NE(old.error().to_string().find("server certificate is not valid: Time validity error"),
            std::string::npos)
      << old.error();
  EXPECT_TRUE(server.wait_for_requests(0).empty());
  EXPECT_TRUE(old_server.wait_for_requests(0).empty());
}

TEST(PeerClientTls, RegisterReportsThePeerCertificate) {
  // The body claims a fingerprint that is no real one. It makes visible which values come from the
  // peer's own words and which from its certificate.
  const std::string answer = R"({"alias":"Peer","version":"2.1","deviceModel":null,)"
                             R"("deviceType":"mobile","fingerprint":"claimed","download":true})";
  trevalin::http::dto_v2::RegisterDtoV2 own;
  own.alias = "Me";
  own.version = "2.1";
  own.fingerprint = identity_a().fingerprint;
  own.port = 53317;
  for (bool https : {false, true}) {
    ScriptedServer server([&](const Recorded&) { return Reply{response(200, "OK", answer)}; },
                          https ? &identity_b() : nullptr);
    // No pin is given: the peer's fingerprint is what registering is meant to find out. The
    // temporary client lives until the end of the full expression, and thus until block_on has
    // returned.
    auto registered =
        block_on(make_client().as_v2()->register_(https, "127.0.0.1", server.port(), own));
    ASSERT_TRUE(registered) << registered.error();
    EXPECT_EQ(registered->response.alias, "Peer");
    EXPECT_EQ(registered->response.fingerprint, "claimed");
    const auto requests = server.wait_for_requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/trevalin/v2/register");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(requests[0].body)["fingerprint"], identity_a().fingerprint);
    if (https) {
      // Taken from the certificate of the TLS connection, not from the answer, which said
      // "claimed". Over plain HTTP there is no certificate, so both fields stay empty and the
      // caller has nothing but the claim.
      EXPECT_EQ(registered->fingerprint, identity_b().fingerprint);
      ASSERT_TRUE(registered->public_key);
      EXPECT_TRUE(registered->public_key->starts_with("-----BEGIN PUBLIC KEY-----"));
    } else {
      EXPECT_FALSE(registered->fingerprint);
      EXPECT_FALSE(registered->public_key);
    }
  }
  // Only 200 is an answer; a body that is not the record is a decode failure.
  ScriptedServer refusing([](const Recorded&) { return Reply{response(204, "No Content")}; });
  // Unlike prepare_upload, which takes 204 as success without a record, registering needs the
  // peer's data, so 204 is reported as a status error.
  auto refused =
      block_on(make_client().as_v2()->register_(false, "127.0.0.1", refusing.port(), own));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "204;None");
  // An empty object parses as JSON but lacks the required fields, so it fails to decode rather
  // than giving a peer with blank values.
  ScriptedServer garbled([](const Recorded&) { return Reply{response(200, "OK", "{}")}; });
  auto undecodable =
      block_on(make_client().as_v2()->register_(false, "127.0.0.1", garbled.port(), own));
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().http()->kind, HttpErrorKind::Decode);
}

TEST(PeerClientTls, ScopedHostNameReachesLoopbackWithAScopeId) {
  for (bool https : {false, true}) {
    ScriptedServer server([](const Recorded&) { return Reply{response(200, "OK", kSession)}; },
                          https ? &identity_b() : nullptr, "::1");
    // The zone makes the client use the label form of the host. No name service knows that label,
    // so reaching the server shows that the client decoded it back to ::1 before dialling.
    auto result =
        prepare(make_client(https ? std::optional(identity_b().fingerprint) : std::nullopt), https,
                server.port(), std::nullopt, {}, "::1%1");
    ASSERT_TRUE(result) << result.error();
    const auto requests = server.wait_for_requests(1);
    ASSERT_EQ(requests.size(), 1u);
    // The Host header keeps the encoded name, since a zone is not allowed in it as part of an
    // address, while the connection itself goes to the decoded address.
    EXPECT_EQ(requests[0].headers.at("host"),
              "--1s1.scoped.trevalin.internal:" + std::to_string(server.port()));
  }
  // Without a zone the address goes in brackets and is dialled directly.
  ScriptedServer plain([](const Recorded&) { return Reply{response(204, "No Content")}; }, nullptr,
                       "::1");
  ASSERT_TRUE(prepare(make_client(), false, plain.port(), std::nullopt, {}, "::1"));
  // The at call throws if the wait ran out with no request, which fails the test cleanly where
  // indexing would read past the end.
  EXPECT_EQ(plain.wait_for_requests(1).at(0).headers.at("host"),
            "[::1]:" + std::to_string(plain.port()));
}

}  // namespace
