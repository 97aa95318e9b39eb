// Certificate checks on arbitrary DER, as a peer presents it in the TLS
// handshake: parsing, fingerprint, public key extraction and the
// self-signature / validity / expected-key check.
#include <trevalin/crypto/cert.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

namespace {

namespace cert = trevalin::crypto::cert;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> der(data, size);

  const std::string fingerprint = cert::fingerprint_from_cert_der(der);
  if (fingerprint.size() != 64) fail("a fingerprint is not 64 characters");

  auto certificate = cert::Certificate::from_der(der);
  if (!certificate) return 0;
  // The parser accepts some encodings that it writes back differently (such
  // as parameters of the outer signature algorithm), so der() need not equal
  // the input; what it writes must read again and stay the same.
  const auto written = certificate->der();
  auto again = cert::Certificate::from_der(written);
  if (!again || again->der() != written) fail("a certificate's DER does not read back");

  const std::string key = cert::public_key_from_cert(*certificate);
  (void)cert::verify_cert_from_cert(*certificate, std::nullopt);
  if (!key.empty()) (void)cert::verify_cert_from_cert(*certificate, key);
  (void)cert::verify_cert_from_cert(*certificate, std::string_view("not a key"));
  // Both ends of the accepted time range.
  using std::chrono::microseconds;
  (void)cert::verify_cert_at(*certificate, std::nullopt,
                             std::chrono::sys_time<microseconds>(microseconds(0)));
  (void)cert::verify_cert_at(
      *certificate, std::nullopt,
      std::chrono::sys_time<microseconds>(std::chrono::seconds(253402300799)));
  return 0;
}
