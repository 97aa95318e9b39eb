// The chunked-body decoder on arbitrary framing arriving in arbitrary pieces.
// Each input is decoded three ways: whole; in pieces through decode(), the
// bytes it leaves kept in front of the next piece; and the connection's way,
// the framing through take_frame() and each chunk's payload taken by the
// caller in pieces of its own. All three must give the same payload, stop at
// the same byte, and end in the same state with the same fault.
//
// Input: byte 0 chooses the line limit (0x80 set: (byte & 0x7f) + 1 bytes;
// otherwise the server's 64 KiB); byte 1 & 31 is the number of bytes at the
// end of the input that give the piece sizes (each 1 + byte; they repeat);
// the bytes between are the framing.
#include <trevalin/http/server/transport/chunked_decoder.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using trevalin::http::server::ChunkedDecoder;
using error_code = boost::system::error_code;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

struct Outcome {
  std::string payload;
  std::size_t used = 0;
  ChunkedDecoder::State state = ChunkedDecoder::State::Size;
  error_code ec;
};

class Pieces {
 public:
  explicit Pieces(std::string_view sizes) : sizes_(sizes) {}
  std::size_t next() {
    if (sizes_.empty()) return 1;
    const auto size = static_cast<std::size_t>(static_cast<unsigned char>(sizes_[at_])) + 1;
    at_ = (at_ + 1) % sizes_.size();
    return size;
  }

 private:
  std::string_view sizes_;
  std::size_t at_ = 0;
};

Outcome decode_whole(std::string_view framing, std::size_t limit) {
  ChunkedDecoder decoder(limit);
  Outcome out;
  out.used = decoder.decode(framing, out.payload, out.ec);
  out.state = decoder.state();
  return out;
}

Outcome decode_in_pieces(std::string_view framing, std::size_t limit, Pieces pieces) {
  ChunkedDecoder decoder(limit);
  Outcome out;
  std::string held;
  std::size_t from = 0;
  while (from < framing.size()) {
    const std::size_t n = std::min(pieces.next(), framing.size() - from);
    held.append(framing.substr(from, n));
    from += n;
    const std::size_t used = decoder.decode(held, out.payload, out.ec);
    if (used > held.size()) fail("decode used more than it was given");
    out.used += used;
    held.erase(0, used);
    if (out.ec || decoder.done()) break;
  }
  out.state = decoder.state();
  return out;
}

// As the connection reads: framing from a buffer that grows by pieces,
// payload taken straight from the input in pieces of the caller's size.
Outcome decode_as_connection(std::string_view framing, std::size_t limit, Pieces pieces) {
  ChunkedDecoder decoder(limit);
  Outcome out;
  std::string buffer;
  std::size_t from = 0;
  const auto arrive = [&] {
    const std::size_t n = std::min(pieces.next(), framing.size() - from);
    buffer.append(framing.substr(from, n));
    from += n;
    return n > 0;
  };
  while (!decoder.done()) {
    if (decoder.state() == ChunkedDecoder::State::Data) {
      if (buffer.empty() && !arrive()) break;
      const auto want = std::min<std::uint64_t>(decoder.payload_left(), pieces.next());
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(want, buffer.size()));
      out.payload.append(buffer, 0, n);
      buffer.erase(0, n);
      decoder.took_payload(n);
      out.used += n;
      continue;
    }
    const std::size_t used = decoder.take_frame(buffer, out.ec);
    if (used > buffer.size()) fail("take_frame used more than it was given");
    if (used > 0) {
      if (out.ec) fail("take_frame used bytes and failed");
      buffer.erase(0, used);
      out.used += used;
      continue;
    }
    if (out.ec || !arrive()) break;
  }
  out.state = decoder.state();
  return out;
}

void expect_same(const Outcome& a, const Outcome& b, const char* what) {
  if (a.payload != b.payload || a.used != b.used || a.state != b.state || a.ec != b.ec) {
    std::fprintf(
        stderr, "%s: payload %zu/%zu bytes, used %zu/%zu, state %d/%d, fault \"%s\"/\"%s\"\n", what,
        a.payload.size(), b.payload.size(), a.used, b.used, static_cast<int>(a.state),
        static_cast<int>(b.state), a.ec.message().c_str(), b.ec.message().c_str());
    fail(what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t limit = (data[0] & 0x80) ? (data[0] & 0x7f) + 1u : 64u * 1024u;
  const std::size_t size_bytes = std::min<std::size_t>(data[1] & 31u, size - 2);
  const std::string_view framing = input.substr(2, size - 2 - size_bytes);
  const Pieces pieces(input.substr(size - size_bytes));

  const Outcome whole = decode_whole(framing, limit);
  if (whole.used > framing.size()) fail("decode used more than it was given");
  if (whole.payload.size() > whole.used) fail("more payload than input");
  if (whole.ec && whole.state == ChunkedDecoder::State::Done) fail("a fault after the end");
  if (!whole.ec && whole.state != ChunkedDecoder::State::Done && whole.used < framing.size() &&
      whole.state != ChunkedDecoder::State::Data && framing.size() - whole.used > limit + 2) {
    // A framing line waiting for its end never holds more than the limit.
    fail("more than the line limit held without a fault");
  }
  expect_same(whole, decode_in_pieces(framing, limit, pieces), "whole and in pieces differ");
  expect_same(whole, decode_as_connection(framing, limit, pieces),
              "whole and as the connection reads differ");
  return 0;
}
