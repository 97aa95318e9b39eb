/*
 * Converts bytes to base64 text in the URL-safe alphabet, without padding, and back. Both
 * directions share one alphabet: encoding indexes it directly, decoding goes through a reverse
 * table built from it at compile time. Decoding is strict: it checks every byte before it converts
 * anything, and returns the first fault found as an error value that can be rendered as text.
 */
#include <trevalin/util/base64.hpp>

#include <array>

#include <trevalin/util/format.hpp>

namespace trevalin::util::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Cannot clash with a real entry, since symbol values run from 0 to 63.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecodeTable = make_decode_table();

}  // namespace

std::string DecodeError::to_string() const {
  switch (kind) {
    case Kind::InvalidByte:
      return util::format("Invalid byte {}, offset {}.", static_cast<unsigned>(byte), offset);
    case Kind::InvalidLength:
      return "Invalid input length.";
    case Kind::InvalidLastSymbol:
      return util::format("Invalid last symbol {}, offset {}.", static_cast<unsigned>(byte),
                          offset);
    case Kind::InvalidPadding:
      return "Invalid padding";
  }
  return "Invalid base64";
}

// The scan comes first, so a bad byte or a '=' is reported even when the length is wrong too.
// Empty input gives an empty vector.
Expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte == '=') return unexpected(DecodeError{DecodeError::Kind::InvalidPadding, i, byte});
    if (kDecodeTable[byte] == kInvalid) {
      return unexpected(DecodeError{DecodeError::Kind::InvalidByte, i, byte});
    }
  }
  const std::size_t tail = text.size() % 4;
  // One leftover symbol carries 6 bits, too few for a byte.
  if (tail == 1) return unexpected(DecodeError{DecodeError::Kind::InvalidLength});

  std::vector<std::uint8_t> out;
  // Exact size: 6 symbols give 3 + 1 = 4 bytes.
  out.reserve(text.size() / 4 * 3 + (tail == 0 ? 0 : tail - 1));
  // Relies on the scan above: an invalid entry here would spill its high bits into the
  // neighbouring symbol.
  auto symbol = [&](std::size_t i) -> std::uint32_t {
    return kDecodeTable[static_cast<std::uint8_t>(text[i])];
  };

  const std::size_t full = text.size() - tail;
  for (std::size_t i = 0; i < full; i += 4) {
    const std::uint32_t group =
        (symbol(i) << 18) | (symbol(i + 1) << 12) | (symbol(i + 2) << 6) | symbol(i + 3);
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    out.push_back(static_cast<std::uint8_t>(group));
  }

  if (tail != 0) {
    const std::size_t last = text.size() - 1;
    // Two symbols carry one byte (4 spare bits), three carry two (2 spare bits);
    // spare bits must be zero so that every byte string has one encoding.
    const std::uint32_t spare_mask = tail == 2 ? 0x0F : 0x03;
    // "QQ" ends in 16, whose low four bits are zero, and decodes to 0x41; "QR" ends in 17 and is
    // refused at offset 1.
    if ((symbol(last) & spare_mask) != 0) {
      return unexpected(DecodeError{DecodeError::Kind::InvalidLastSymbol, last,
                                    static_cast<std::uint8_t>(text[last])});
    }
    std::uint32_t group = (symbol(full) << 18) | (symbol(full + 1) << 12);
    if (tail == 3) group |= symbol(full + 2) << 6;
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (tail == 3) out.push_back(static_cast<std::uint8_t>(group >> 8));
  }
  return out;
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to the exact length: 1, 2 and 3 bytes take 2, 3 and 4 symbols.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  // Written as a sum because `bytes.size() - 3` would wrap around for inputs shorter than three
  // bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                (std::uint32_t{bytes[i + 1]} << 8) | std::uint32_t{bytes[i + 2]};
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(kAlphabet[(group >> 6) & 0x3F]);
    out.push_back(kAlphabet[group & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing low bytes stay zero, so the last symbol's spare bits are zero, as `decode`
    // demands: 0x41 becomes "QQ".
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
  } else if (rest == 2) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(kAlphabet[(group >> 6) & 0x3F]);
  }
  return out;
}

}  // namespace trevalin::util::base64
