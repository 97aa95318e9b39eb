#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include <trevalin/util/error.hpp>
#include <trevalin/util/expected.hpp>

namespace trevalin::crypto::cert {

using util::error::Error;

// A new device identity. The fingerprint names the device on the network.
struct GeneratedIdentity {
  std::string private_key_pem;  // PKCS#8, "PRIVATE KEY", LF line ends
  std::string public_key_pem;   // SubjectPublicKeyInfo, "PUBLIC KEY", LF line ends
  std::string certificate_pem;  // "CERTIFICATE", LF line ends
  std::string fingerprint;      // fingerprint_from_cert_der of the certificate
};

// An owned reference to a parsed X.509 certificate (copies share it).
class Certificate {
 public:
  // An empty handle, which every check refuses.
  Certificate() = default;
  // Parses exactly one DER certificate; trailing bytes are refused.
  static util::Expected<Certificate, Error> from_der(std::span<const std::uint8_t> der);
  // Parses the first CERTIFICATE block of a PEM text; other blocks are ignored.
  static util::Expected<Certificate, Error> from_pem(std::string_view pem);
  // Takes a reference of its own on a certificate that OpenSSL hands out (e.g.
  // X509_STORE_CTX_get_current_cert in a verify callback); `cert` stays the
  // caller's. A null `cert` gives an empty handle, which every check refuses.
  static Certificate share(X509* cert);

  X509* native() const { return cert_.get(); }
  explicit operator bool() const { return cert_ != nullptr; }
  // The DER encoding as the certificate was read.
  std::vector<std::uint8_t> der() const;

 private:
  explicit Certificate(std::shared_ptr<X509> cert) : cert_(std::move(cert)) {}
  std::shared_ptr<X509> cert_;
};

// A new RSA-2048 key pair (exponent 65537) with a self-signed certificate: v3
// without extensions, CN "Zelvo User" (UTF8String), valid from 1975-01-01 to
// 4096-01-01, serial taken from the SHA-256 of the public key,
// sha256WithRSAEncryption. Blocks for the prime search.
util::Expected<GeneratedIdentity, Error> generate_self_signed();

// SHA-256 of any byte string as 64 upper-case hexadecimal characters.
std::string fingerprint_from_cert_der(std::span<const std::uint8_t> der);

// The certificate's SubjectPublicKeyInfo as "PUBLIC KEY" PEM with lines of 64
// characters ended by CR LF. Used as a stable identifier of a peer.
std::string public_key_from_cert(const Certificate& certificate);

// Checks that `certificate` is valid now (both bounds inclusive: "Time validity
// error"), holds `expected_public_key_pem` when given ("Public key mismatch";
// only the key counts, not the PEM layout), and is signed by its own key with
// an accepted algorithm and key size. Looks at nothing else (no subject, no
// extensions, no authority flag). Safe to call from TLS verify callbacks: it
// leaves OpenSSL's error queue as it found it.
util::Expected<void, Error> verify_cert_from_cert(
    const Certificate& certificate, std::optional<std::string_view> expected_public_key_pem);

// The same check at a given instant.
util::Expected<void, Error> verify_cert_at(const Certificate& certificate,
                                           std::optional<std::string_view> expected_public_key_pem,
                                           std::chrono::sys_time<std::chrono::microseconds> now);

}  // namespace trevalin::crypto::cert
