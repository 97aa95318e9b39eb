/*
 * Checks the helpers that turn bytes into text and back, along with digests, nonces, error chains
 * and shared buffers. Tests with several inputs keep them in a local table of input and expected
 * output, walk it in a loop and name the failing input in the message. No test leaves state behind
 * for another, so they can run in any order. Several expectations rest on exact bit patterns, so
 * the inputs are chosen to reach the edges of each format.
 */
#include <trevalin/crypto/hash.hpp>
#include <trevalin/crypto/nonce.hpp>
#include <trevalin/util/base64.hpp>
#include <trevalin/util/bytes.hpp>
#include <trevalin/util/error.hpp>
#include <trevalin/util/filename.hpp>
#include <trevalin/util/utf8.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

namespace base64 = trevalin::util::base64;
namespace hash = trevalin::crypto::hash;
using trevalin::util::Bytes;
using trevalin::util::error::Error;
using trevalin::util::error::ErrorChain;
using Kind = base64::DecodeError::Kind;

// The length comes from the view, so a zero byte inside the text is kept. Each char converts
// modulo 256, which makes '\xFF' the byte 255 even where char is signed.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(ToHex, LowerCaseTwoDigitsPerByte) {
  const std::vector<std::uint8_t> bytes{0x00, 0xAB, 0xFF};
  EXPECT_EQ(hash::to_hex(bytes), "00abff");
  EXPECT_EQ(hash::to_hex({}), "");
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(hash::to_hex(hash::sha256(std::string_view{})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash::to_hex(hash::sha256(std::string_view{"abc"})),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Fed in pieces, the running digest gives the same result as one pass.
  hash::Sha256 running;
  running.update(bytes_of("a"));
  // An empty update between two real ones must leave the running digest as it was.
  running.update({});
  running.update(bytes_of("bc"));
  EXPECT_EQ(running.finish(), hash::sha256(std::string_view{"abc"}));
}

struct DecodeCase {
  std::string text;
  std::vector<std::uint8_t> bytes;
};

// Texts of seven symbols or fewer reach each valid remainder. In "_w" the symbols are 63 and 48,
// so the byte is 63 * 4 + 48 / 16 = 255, and the four bits left over are zero, as a valid ending
// needs.
TEST(Base64Decode, AcceptsUnpaddedUrlSafeTexts) {
  const std::vector<DecodeCase> cases = {
      {"", {}},
      {"Zm9v", bytes_of("foo")},     // remainder 0
      {"Zm8", bytes_of("fo")},       // remainder 3
      {"Zg", bytes_of("f")},         // remainder 2
      {"-_-_", {0xFB, 0xFF, 0xBF}},  // 62 and 63
      {"_w", {0xFF}},
      {"AAEC_-8", {0x00, 0x01, 0x02, 0xFF, 0xEF}},
  };
  for (const auto& c : cases) {
    auto decoded = base64::decode(c.text);
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().to_string();
    EXPECT_EQ(*decoded, c.bytes) << c.text;
  }
}

// The expected error carries the kind and, where one symbol is to blame, its offset in the text
// and its byte value. The length errors name the kind alone.
struct RejectCase {
  std::string text;
  base64::DecodeError error;
};

// A single symbol left over after groups of four holds six bits, too few for a byte, hence
// InvalidLength for "Z" and "Zm9vY". In "Zm9" the last symbol is 61, binary 111101, whose two low
// bits belong to no byte and must be zero; "Zm8" ends in 60 and passes.
TEST(Base64Decode, RejectsWithTheRightKind) {
  const std::vector<RejectCase> cases = {
      {"Zm8=", {Kind::InvalidPadding, 3, '='}},
      {"Zg==", {Kind::InvalidPadding, 2, '='}},
      {"+/8A", {Kind::InvalidByte, 0, '+'}},
      {"ab/c", {Kind::InvalidByte, 2, '/'}},
      {"Zm9v\n", {Kind::InvalidByte, 4, '\n'}},
      {"Zm 9", {Kind::InvalidByte, 2, ' '}},
      {"Zm9\xC3\xA9", {Kind::InvalidByte, 3, 0xC3}},
      {"Z", {Kind::InvalidLength}},
      {"Zm9vY", {Kind::InvalidLength}},
      // Spare bits of the last symbol set: "Zh" would also decode to "f".
      {"Zh", {Kind::InvalidLastSymbol, 1, 'h'}},
      {"Zm9", {Kind::InvalidLastSymbol, 2, '9'}},
  };
  for (const auto& c : cases) {
    auto decoded = base64::decode(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text << ": " << decoded.error().to_string();
  }
}

TEST(Base64Encode, RoundTripsWithoutPaddingForEveryLength) {
  std::vector<std::uint8_t> data;
  for (int length = 0; length < 70; ++length) {
    const std::string text = base64::encode(data);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
    // This is 4n/3 rounded up, the length without padding: 1 byte gives 6 / 3 = 2 symbols, 2 give
    // 10 / 3 = 3, and 3 give 14 / 3 = 4.
    EXPECT_EQ(text.size(), (data.size() * 4 + 2) / 3);
    auto back = base64::decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, data);
    // Growing the data after the checks lets the first pass cover the empty input. The values wrap
    // at 256: 250, then 287 - 256 = 31, and so on.
    data.push_back(static_cast<std::uint8_t>(length * 37 + 250));
  }
  EXPECT_EQ(base64::encode(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}), "-_-_");
}

TEST(Nonce, ThirtyTwoFreshBytesEveryCall) {
  // A set drops duplicates, so a repeated nonce would leave fewer than 16 entries.
  std::set<trevalin::crypto::nonce::Nonce> seen;
  for (int i = 0; i < 16; ++i) seen.insert(trevalin::crypto::nonce::generate_nonce());
  EXPECT_EQ(seen.size(), 16u);
  // 32 bytes encode to (32 * 4 + 2) / 3 = 43 symbols, which ties the nonce's size to its text
  // form.
  EXPECT_EQ(base64::encode(*seen.begin()).size(), 43u);
}

TEST(FilenameNormalize, ComposesAndChangesNothingElse) {
  using trevalin::util::filename::normalize;
  EXPECT_EQ(normalize("e\xCC\x81"), "\xC3\xA9");                   // e + U+0301 -> U+00E9
  EXPECT_EQ(normalize("Cafe\xCC\x81/Re\xCC\x81sume\xCC\x81.txt"),  // inside a path
            "Caf\xC3\xA9/R\xC3\xA9sum\xC3\xA9.txt");
  EXPECT_EQ(normalize("dir/Name With Spaces .TXT "), "dir/Name With Spaces .TXT ");
  EXPECT_EQ(normalize("\xEF\xAC\x81"), "\xEF\xAC\x81");  // ligature fi: compatibility only
  EXPECT_EQ(normalize(""), "");
  // The explicit length of 3 keeps the zero byte and the "b" after it; without it the string would
  // stop at "a".
  EXPECT_EQ(normalize(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(normalize("bad \xFF utf8"), "bad \xFF utf8");
}

// One repair for every place outside bytes become text: a query, a peer's
// error body, a C caller's argument.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidPartOnce) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  // A part is the longest run that could still have begun a valid character. E2 82 is such a run
  // and costs one replacement. After ED only 80 to 9F may follow, so in ED A0 80 the lead stands
  // alone and the two continuations are stray, giving three.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},            // valid two-byte forms
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},              // valid four-byte form
      {"a\xFF" "b", "a" + r + "b"},                            // never a lead byte
      {"\xC0\xAF", r + r},                                   // overlong lead, stray continuation
      {"\xE2\x82", r},                                       // truncated at the end
      {"\xE2\x82x", r + "x"},                                // broken by an ASCII byte
      {"\xED\xA0\x80", r + r + r},                          // a surrogate half
      {"\xF4\x90\x80\x80", r + r + r + r},                 // beyond U+10FFFF
      {"\xF0\x9F\x98", r},                                  // one part, one replacement
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(trevalin::util::utf8_lossy(in), out) << testing::PrintToString(in);
  }
}

TEST(ErrorChainText, PrintsEachCauseAfterAColon) {
  const Error c("C");
  // Each call to context wraps what came before, so the cause added last is printed first.
  const Error chain = c.context("B").context("A");
  EXPECT_EQ(ErrorChain(chain).to_string(), "A: B: C");
  EXPECT_EQ(ErrorChain(Error("alone")).to_string(), "alone");
  EXPECT_EQ(ErrorChain(c).to_string(), "C");  // the cause itself is untouched
}

TEST(BytesBuffer, SharesStorageWithoutCopying) {
  std::string text(1000, 'x');
  const char* original = text.data();
  Bytes bytes(std::move(text));
  // The text is long enough to live on the heap, where a move hands over the allocation and keeps
  // its address. A short string could be stored inside the string object itself and would get a
  // new address.
  EXPECT_EQ(static_cast<const void*>(bytes.data()), static_cast<const void*>(original));
  Bytes copy = bytes;
  EXPECT_EQ(copy.data(), bytes.data());
  EXPECT_EQ(bytes.slice(10, 5).view(), "xxxxx");
  // A slice is clamped to the buffer: from 990 only 10 of the 50 bytes asked for exist, and a
  // start past the end gives an empty slice.
  EXPECT_EQ(bytes.slice(990, 50).size(), 10u);
  EXPECT_TRUE(bytes.slice(2000, 1).empty());
}

}  // namespace
