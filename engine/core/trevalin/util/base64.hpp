#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <trevalin/util/expected.hpp>

namespace trevalin::util::base64 {

// Why a text is not unpadded URL-safe base64 (RFC 4648 section 5).
struct DecodeError {
  enum class Kind {
    InvalidByte,        // a byte outside the alphabet at `offset`
    InvalidLength,      // the length leaves a remainder of 1 after division by 4
    InvalidLastSymbol,  // the last symbol at `offset` has data-less bits set
    InvalidPadding,     // the text has "=" in it
  };

  Kind kind;
  std::size_t offset = 0;  // InvalidByte and InvalidLastSymbol
  std::uint8_t byte = 0;   // InvalidByte and InvalidLastSymbol

  std::string to_string() const;
  bool operator==(const DecodeError&) const = default;
};

// Decodes the URL- and file-name-safe alphabet ("-" and "_" for 62 and 63)
// without padding; whitespace, "+", "/" and "=" are rejected.
Expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text);

// Encodes with the same alphabet, without padding.
std::string encode(std::span<const std::uint8_t> bytes);

}  // namespace trevalin::util::base64
