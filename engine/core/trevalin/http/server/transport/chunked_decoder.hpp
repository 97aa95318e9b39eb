#pragma once

// The chunked transfer coding of a request body, taken apart without a stream:
// the caller hands in whatever bytes it holds and moves the payload of each
// chunk wherever it wants (the connection reads it straight from the socket
// into the pieces it hands to a route). Only the framing goes through here:
// chunk-size lines with their extensions, the line end after each chunk's
// payload, the last chunk and the trailer section.

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trevalin::http::server {

class ChunkedDecoder {
 public:
  enum class State : std::uint8_t {
    Size,      // a chunk-size line is next
    Data,      // payload of the current chunk is next
    DataEnd,   // the line end after a chunk's payload is next
    Trailers,  // a trailer field line, or the empty line that ends the body
    Done,      // the body has ended; what follows belongs to the next request
  };

  // `line_limit`: the most bytes one chunk-size line may have, and all the
  // trailer lines together, their line ends included.
  explicit ChunkedDecoder(std::size_t line_limit) : line_limit_(line_limit) {}

  State state() const { return state_; }
  bool done() const { return state_ == State::Done; }
  // Payload bytes of the current chunk still to come (in State::Data).
  std::uint64_t payload_left() const { return payload_left_; }

  // The caller has taken `n` payload bytes of the current chunk, at most
  // payload_left(), in State::Data.
  void took_payload(std::uint64_t n);

  // Takes one element of the framing from the front of `input`, outside
  // State::Data and State::Done: the bytes it used. 0 with `ec` clear when
  // more input is needed to tell; 0 with `ec` set when the framing is
  // malformed (the decoder is then of no further use).
  std::size_t take_frame(std::string_view input, boost::system::error_code& ec);

  // Decodes as much of `input` as it can, appending the payload to `payload`:
  // the bytes it used. It stops at the end of the body, at a fault (`ec`), or
  // where more input is needed; the bytes it did not use are to be handed in
  // again, with more after them.
  std::size_t decode(std::string_view input, std::string& payload, boost::system::error_code& ec);

 private:
  bool parse_chunk_size(std::string_view line, boost::system::error_code& ec);

  std::size_t line_limit_;
  State state_ = State::Size;
  std::uint64_t payload_left_ = 0;
  // Bytes of the current framing line; in the trailer section, of all its
  // lines so far.
  std::size_t line_bytes_ = 0;
};

}  // namespace trevalin::http::server
