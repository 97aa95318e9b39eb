// The chunked-body decoder on its own: every framing of the table is decoded
// whole, split in two at every byte, and fed one byte at a time, and each way
// gives the same payload, the same end and the same fault.

#include <trevalin/http/server/transport/chunked_decoder.hpp>

#include <boost/beast/http/error.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using trevalin::http::server::ChunkedDecoder;
using State = ChunkedDecoder::State;
namespace bhttp = boost::beast::http;

constexpr std::size_t kLimit = 64 * 1024;

struct Outcome {
  std::string payload;
  State state = State::Size;
  boost::system::error_code ec;
  // Bytes of the input the decoder used; the rest belongs to what follows.
  std::size_t used = 0;
};

// Feeds `input` in pieces that end at `cuts`, keeping what the decoder did
// not use in front of the next piece, as the connection's buffer does.
Outcome decode_in_pieces(const std::string& input, const std::vector<std::size_t>& cuts,
                         std::size_t limit = kLimit) {
  ChunkedDecoder decoder(limit);
  Outcome out;
  std::string held;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(input.size());
  for (const std::size_t end : ends) {
    held.append(input, from, end - from);
    from = end;
    const std::size_t used = decoder.decode(held, out.payload, out.ec);
    out.used += used;
    held.erase(0, used);
    if (out.ec || decoder.done()) break;
  }
  out.state = decoder.state();
  return out;
}

struct FramingCase {
  const char* name;
  std::string input;
  std::string payload;  // decoded before the end or the fault
  State state;          // where the decoder stands at the end of the input
  boost::system::error_code ec = {};
  // For a body that ends: the bytes after it, left unused.
  std::string after = {};
};

std::string repeat(char c, std::size_t n) {
  return std::string(n, c);
}

std::vector<FramingCase> framing_cases() {
  const std::string big(0x1234, 'z');
  return {
      // Valid framings.
      {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello", State::Done},
      {"several chunks", "3\r\nabc\r\n1\r\nd\r\n0\r\n\r\n", "abcd", State::Done},
      {"empty body", "0\r\n\r\n", "", State::Done},
      {"upper and lower case digits, leading zeros",
       "0000A\r\n0123456789\r\n00b\r\nabcdefghijk\r\n000\r\n\r\n", "0123456789abcdefghijk",
       State::Done},
      {"a chunk of thousands", "1234\r\n" + big + "\r\n0\r\n\r\n", big, State::Done},
      {"the next request stays",
       "2\r\nhi\r\n0\r\n\r\nGET / HTTP/1.1\r\n\r\n",
       "hi",
       State::Done,
       {},
       "GET / HTTP/1.1\r\n\r\n"},
      // Extensions.
      {"extensions", "2;a=b ; flag ;q=\"x \\\" y\"\r\nhi\r\n1\t;e\r\n!\r\n0;last=1\r\n\r\n", "hi!",
       State::Done},
      {"quoted extension with bytes from 0x80", "1;n=\"\xc3\xa9\t\"\r\nx\r\n0\r\n\r\n", "x",
       State::Done},
      {"extension without a name", "1;=x\r\nx\r\n0\r\n\r\n", "", State::Size,
       bhttp::error::bad_chunk_extension},
      {"extension with an empty value", "1;a=\r\nx\r\n0\r\n\r\n", "", State::Size,
       bhttp::error::bad_chunk_extension},
      {"unterminated quoted extension", "1;a=\"open\r\nx\r\n0\r\n\r\n", "", State::Size,
       bhttp::error::bad_chunk_extension},
      {"control byte in a quoted extension", "1;a=\"\x01\"\r\nx\r\n0\r\n\r\n", "", State::Size,
       bhttp::error::bad_chunk_extension},
      {"a space after the size", "1 \r\nx\r\n0\r\n\r\n", "", State::Size,
       bhttp::error::bad_chunk_extension},
      {"a semicolon alone", "1;\r\nx\r\n0\r\n\r\n", "", State::Size,
       bhttp::error::bad_chunk_extension},
      // Trailers.
      {"trailers", "1\r\nx\r\n0\r\nX-Digest: abc\r\nEmpty:\r\n\r\n", "x", State::Done},
      {"a trailer without a colon", "1\r\nx\r\n0\r\nno colon\r\n\r\n", "x", State::Trailers,
       bhttp::error::bad_field},
      {"a folded trailer", "1\r\nx\r\n0\r\nA: b\r\n c\r\n\r\n", "x", State::Trailers,
       bhttp::error::bad_field},
      {"a control byte in a trailer value", "1\r\nx\r\n0\r\nA: \x7f\r\n\r\n", "x", State::Trailers,
       bhttp::error::bad_value},
      {"a trailer line ended by a bare line feed", "1\r\nx\r\n0\r\nA: b\n\r\n", "x",
       State::Trailers, bhttp::error::bad_field},
      // Sizes and their digits.
      {"no chunk size", ";a\r\nx\r\n0\r\n\r\n", "", State::Size, bhttp::error::bad_chunk},
      {"an empty size line", "\r\nx\r\n0\r\n\r\n", "", State::Size, bhttp::error::bad_chunk},
      {"a digit that is not hexadecimal", "6g\r\nxxxxxx\r\n0\r\n\r\n", "", State::Size,
       bhttp::error::bad_chunk_extension},
      {"a sign before the size", "+5\r\nhello\r\n0\r\n\r\n", "", State::Size,
       bhttp::error::bad_chunk},
      {"the largest size", "ffffffffffffffff\r\nabc", "abc", State::Data},
      {"the largest size with leading zeros", "000ffffffffffffffff\r\nab", "ab", State::Data},
      {"a size beyond 64 bits", "10000000000000000\r\nx\r\n0\r\n\r\n", "", State::Size,
       bhttp::error::bad_chunk},
      {"a size far beyond 64 bits", repeat('f', 40) + "\r\nx\r\n", "", State::Size,
       bhttp::error::bad_chunk},
      // Line ends.
      {"a bare line feed after the size", "5\nhello\r\n0\r\n\r\n", "", State::Size,
       bhttp::error::bad_chunk},
      {"a bare carriage return after the size", "5\rhello\r\n0\r\n\r\n", "", State::Size,
       bhttp::error::bad_chunk_extension},
      {"payload longer than its chunk size", "2\r\nabc\r\n0\r\n\r\n", "ab", State::DataEnd,
       bhttp::error::bad_chunk},
      {"a bare line feed after the payload", "2\r\nab\n0\r\n\r\n", "ab", State::DataEnd,
       bhttp::error::bad_chunk},
      {"a carriage return alone after the payload", "2\r\nab\rx0\r\n\r\n", "ab", State::DataEnd,
       bhttp::error::bad_chunk},
      {"a bare line feed ending the trailers", "0\r\n\n", "", State::Trailers,
       bhttp::error::bad_field},
      // Bodies that have not ended.
      {"nothing yet", "", "", State::Size},
      {"a size line in part", "1f;a=", "", State::Size},
      {"a payload in part", "a\r\nabc", "abc", State::Data},
      {"the payload's carriage return alone", "1\r\nx\r", "x", State::DataEnd},
      {"the trailer section open", "0\r\nA: b\r\n", "", State::Trailers},
      // Framing lines at the limit.
      {"a size line at the limit", "1;" + repeat('a', kLimit - 4) + "\r\nx\r\n0\r\n\r\n", "x",
       State::Done},
      {"a size line one past the limit", "1;" + repeat('a', kLimit - 3) + "\r\nx\r\n0\r\n\r\n", "",
       State::Size, bhttp::error::header_limit},
      {"an unended size line past the limit", "1;" + repeat('a', kLimit), "", State::Size,
       bhttp::error::header_limit},
      {"trailers at the limit together",
       "0\r\nA:" + repeat('a', kLimit / 2 - 5) + "\r\nB:" + repeat('b', kLimit / 2 - 5) +
           "\r\n\r\n",
       "", State::Done},
      {"trailers one past the limit together",
       "0\r\nA:" + repeat('a', kLimit / 2 - 5) + "\r\nB:" + repeat('b', kLimit / 2 - 4) +
           "\r\n\r\n",
       "", State::Trailers, bhttp::error::header_limit},
  };
}

void expect_outcome(const FramingCase& c, const Outcome& got) {
  EXPECT_EQ(got.payload, c.payload);
  EXPECT_EQ(got.state, c.state);
  EXPECT_EQ(got.ec, c.ec) << got.ec.message();
  if (c.state == State::Done) {
    EXPECT_EQ(c.input.substr(got.used), c.after);
  }
}

TEST(ChunkedDecoder, EachFramingDecodesAsExpectedWhole) {
  for (const auto& c : framing_cases()) {
    SCOPED_TRACE(c.name);
    expect_outcome(c, decode_in_pieces(c.input, {}));
  }
}

TEST(ChunkedDecoder, EachFramingDecodesAlikeSplitAtEveryByte) {
  for (const auto& c : framing_cases()) {
    SCOPED_TRACE(c.name);
    // Long inputs are cut around their framing only, so that the test stays
    // quick; short ones at every byte.
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      if (c.input.size() > 512 && cut > 256 && cut + 256 < c.input.size()) continue;
      SCOPED_TRACE(cut);
      expect_outcome(c, decode_in_pieces(c.input, {cut}));
    }
  }
}

TEST(ChunkedDecoder, EachFramingDecodesAlikeOneByteAtATime) {
  for (const auto& c : framing_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < c.input.size(); ++i) cuts.push_back(i);
    expect_outcome(c, decode_in_pieces(c.input, cuts));
  }
}

// The connection's way: framing through take_frame, each chunk's payload
// taken by the caller in pieces of its own choosing.
TEST(ChunkedDecoder, PayloadTakenByTheCaller) {
  ChunkedDecoder decoder(kLimit);
  boost::system::error_code ec;
  EXPECT_EQ(decoder.take_frame("1", ec), 0u);
  EXPECT_FALSE(ec);
  EXPECT_EQ(decoder.take_frame("10;x\r\n", ec), 6u);
  ASSERT_EQ(decoder.state(), State::Data);
  EXPECT_EQ(decoder.payload_left(), 16u);
  decoder.took_payload(10);
  EXPECT_EQ(decoder.state(), State::Data);
  EXPECT_EQ(decoder.payload_left(), 6u);
  decoder.took_payload(6);
  EXPECT_EQ(decoder.state(), State::DataEnd);
  EXPECT_EQ(decoder.take_frame("\r", ec), 0u);
  EXPECT_EQ(decoder.take_frame("\r\n0\r\n", ec), 2u);
  EXPECT_EQ(decoder.take_frame("0\r\n", ec), 3u);
  EXPECT_EQ(decoder.state(), State::Trailers);
  EXPECT_EQ(decoder.take_frame("\r\nnext", ec), 2u);
  EXPECT_TRUE(decoder.done());
  EXPECT_FALSE(ec);
}

// A smaller limit applies to the size lines and the trailer section alike.
TEST(ChunkedDecoder, LineLimitIsTheCallers) {
  EXPECT_EQ(decode_in_pieces("1;abc\r\nx\r\n0\r\n\r\n", {}, 8).ec, boost::system::error_code());
  EXPECT_EQ(decode_in_pieces("1;abcde\r\nx\r\n0\r\n\r\n", {}, 8).ec,
            boost::system::error_code(bhttp::error::header_limit));
  EXPECT_EQ(decode_in_pieces("0\r\nA:bcd\r\n\r\n", {}, 8).ec,
            boost::system::error_code(bhttp::error::header_limit));
}

}  // namespace
