// Chunked request bodies as the server takes them apart itself: every form of
// the framing a sender may use, split anywhere across writes, gives the exact
// bytes and leaves the request after it to be served; every malformed one
// fails the upload, removes the file and ends the connection. A well-framed
// body longer than the announced file is refused by the writer alone.

#include "server_receive_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace receive_test;
using namespace std::chrono_literals;
using E = server::ServerEventV2;

// Served after the upload on the same connection, in the same write as its
// last piece; it closes the connection so that the answers can be read to
// the end.
constexpr const char* kInfoAfter =
    "GET /api/trevalin/v2/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

std::string file_content() {
  std::string content;
  for (int i = 0; i < 100; ++i) content += static_cast<char>('A' + i % 26);
  return content;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct FramingCase {
  const char* name;
  // The body as written, one write per piece with a pause between them.
  std::vector<std::string> pieces;
  bool stored;
  // For a refused body: the start of the failure the owner is told; empty
  // for malformed framing (any failure).
  std::string failure = {};
};

std::vector<FramingCase> framing_cases() {
  const std::string c = file_content();
  const std::string a = c.substr(0, 50);
  const std::string b = c.substr(50);
  std::string one_byte_chunks;
  for (int i = 0; i < 10; ++i) one_byte_chunks += "1\r\n" + c.substr(i, 1) + "\r\n";
  return {
      {"one chunk", {"64\r\n" + c + "\r\n0\r\n\r\n"}, true},
      {"chunk headers and line ends split across writes",
       {"3", "2\r", "\n" + a.substr(0, 20), a.substr(20) + "\r", "\n32", "\r\n" + b + "\r\n0\r",
        "\n\r", "\n"},
       true},
      {"extensions",
       {"32;a=b ; flag ;q=\"x \\\" y\"\r\n" + a + "\r\n32\t;e\r\n" + b + "\r\n0;last=1\r\n\r\n"},
       true},
      {"trailers", {"64\r\n" + c + "\r\n0\r\nX-Digest: abc\r\nEmpty:\r\n\r\n"}, true},
      {"upper-case digits, leading zeros, one-byte chunks",
       {one_byte_chunks + "0005A\r\n" + c.substr(10) + "\r\n000\r\n\r\n"},
       true},
      {"a digit that is not hexadecimal", {"6g\r\n" + c + "\r\n0\r\n\r\n"}, false},
      {"no chunk size", {";a\r\n" + c + "\r\n0\r\n\r\n"}, false},
      {"a chunk size beyond 64 bits", {"10000000000000000\r\n" + c + "\r\n0\r\n\r\n"}, false},
      {"a bare line feed", {"64\n" + c + "\r\n0\r\n\r\n"}, false},
      {"payload longer than its chunk size", {"32\r\n" + c + "\r\n0\r\n\r\n"}, false},
      {"an extension without a name", {"64;=x\r\n" + c + "\r\n0\r\n\r\n"}, false},
      {"a space after the size", {"64 \r\n" + c + "\r\n0\r\n\r\n"}, false},
      {"an unterminated quoted extension", {"64;a=\"open\r\n" + c + "\r\n0\r\n\r\n"}, false},
      {"a trailer without a colon", {"64\r\n" + c + "\r\n0\r\nno colon\r\n\r\n"}, false},
      {"a folded trailer", {"64\r\n" + c + "\r\n0\r\nA: b\r\n c\r\n\r\n"}, false},
      {"a framing line beyond the header limit",
       {"64;" + std::string(70'000, 'a') + "\r\n" + c + "\r\n0\r\n\r\n"},
       false},
      {"a chunk longer than the announced file",
       {"C8\r\n" + c + c + "\r\n0\r\n\r\n"},
       false,
       "Expected 100 bytes, received at least "},
  };
}

TEST(ServerChunkedBody, EachFramingIsReadExactlyOrRefused) {
  const std::string content = file_content();
  for (const auto& c : framing_cases()) {
    SCOPED_TRACE(c.name);
    TestServer server;
    ASSERT_TRUE(server.started()) << server.start_error();
    Fixture files;
    const auto session = open_session(
        server, json{{"f", file_record("f", "f.bin", content.size(), sha256_hex(content))}});
    const auto saved = files.target("f.bin");

    RawClient client(server.port());
    client.send("POST " + upload_path(session.id, "f", session.tokens.at("f")) +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    auto event = expect_event<E::FileUpload>(server);
    auto [done_sender, done_receiver] = trevalin::util::oneshot<server::UploadResult>();
    event.responder.send(server::FileUploadTarget{
        server::FileUploadTarget::Path{saved, std::nullopt, std::move(done_sender)}});
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(20ms);
      const bool last = i + 1 == c.pieces.size();
      // The server may already have refused and closed; what it answered
      // is checked below.
      try {
        client.send(last ? c.pieces[i] + kInfoAfter : c.pieces[i]);
      } catch (const std::runtime_error&) {
        break;
      }
    }
    const std::string answers = client.read_to_end();
    const auto done = trevalin::util::block_on(done_receiver.recv());
    ASSERT_TRUE(done.has_value());

    if (c.stored) {
      EXPECT_TRUE(answers.starts_with("HTTP/1.1 200")) << answers;
      EXPECT_EQ(count_of(answers, "HTTP/1.1 200"), 2u) << answers;
      EXPECT_NE(answers.find(R"("alias":"Test Device")"), std::string::npos) << answers;
      EXPECT_TRUE(*done) << done->error();
      EXPECT_EQ(read_file(saved), content);
    } else {
      EXPECT_TRUE(answers.empty() || answers.starts_with("HTTP/1.1 500")) << answers;
      if (c.failure.empty()) {
        // Malformed framing ends the connection: nothing after it is served.
        EXPECT_EQ(count_of(answers, "HTTP/1.1 "), answers.empty() ? 0u : 1u) << answers;
      } else {
        // Well-framed, read to its end: the next request is served.
        EXPECT_EQ(count_of(answers, "HTTP/1.1 200"), 1u) << answers;
      }
      ASSERT_FALSE(*done);
      EXPECT_TRUE(done->error().starts_with(c.failure)) << done->error();
      EXPECT_FALSE(fs::exists(saved));
    }
  }
}

// curl as an independent sender of chunked bodies: a file of several pooled
// buffers arrives whole and checked, and one longer than announced is refused.
TEST(ServerChunkedBody, CurlChunkedUploadsAreStoredOrRefused) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  Fixture files;
  std::string big(3 * 1024 * 1024 + 12'345, '\0');
  std::uint32_t state = 12345;
  for (auto& byte : big) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  const std::vector<std::string> chunked{"-H", "Transfer-Encoding: chunked"};

  const auto source = files.write("big.bin", big);
  const auto session =
      open_session(server, json{{"b", file_record("b", "b.bin", big.size(), sha256_hex(big))}});
  const auto upload = upload_to(server, session, "b", source, files.target("b.bin"), chunked);
  EXPECT_EQ(upload.http.status, 200) << upload.http.body;
  ASSERT_TRUE(upload.done.has_value());
  EXPECT_TRUE(*upload.done) << upload.done->error();
  EXPECT_TRUE(read_file(files.target("b.bin")) == big);
  expect_event<E::SessionEnd>(server);

  const auto long_source = files.write("long.bin", std::string(300 * 1024, 'z'));
  const auto next = open_session(server, json{{"l", file_record("l", "l.bin", 10)}});
  const auto refused = upload_to(server, next, "l", long_source, files.target("l.bin"), chunked);
  EXPECT_EQ(refused.http.status, 500);
  ASSERT_TRUE(refused.done.has_value());
  ASSERT_FALSE(*refused.done);
  EXPECT_TRUE(refused.done->error().starts_with("Expected 10 bytes, received at least "))
      << refused.done->error();
  EXPECT_FALSE(fs::exists(files.target("l.bin")));
}

}  // namespace

// A chunked body that stops flowing, wherever in its framing, ends the
// request and the connection once the body read time-out has passed.
TEST(ServerChunkedBody, ABodyThatStopsAnywhereInItsFramingIsTimedOut) {
  ServerSetup setup;
  setup.options.timeouts.body_read = 300ms;
  TestServer server(setup);
  ASSERT_TRUE(server.started()) << server.start_error();
  const struct {
    const char* name;
    std::string sent;
  } cases[] = {
      {"inside a chunk-size line", "6"},
      {"inside a payload", "64\r\n{\"alias\""},
      {"before a payload's line end", "2\r\n{}"},
      {"inside the trailers", "2\r\n{}\r\n0\r\nX-A: b\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port());
    client.send(
        "POST /api/trevalin/v2/register HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
        c.sent);
    const std::string answer = client.read_to_end();
    EXPECT_TRUE(answer.empty() || answer.starts_with("HTTP/1.1 500")) << answer;
    EXPECT_LE(count_of(answer, "HTTP/1.1 "), 1u) << answer;
  }
}
