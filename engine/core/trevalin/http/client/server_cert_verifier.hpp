#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <openssl/types.h>

#include <trevalin/crypto/cert.hpp>
#include <trevalin/util/expected.hpp>

namespace trevalin::http::client::server_cert_verifier {

// Why a peer's certificate was refused during the handshake.
struct RejectedCert {
  std::string message;
};

// Logs the refusal as a warning and wraps it.
RejectedCert rejected(std::string message);

// Judges a peer server's certificate. No authority is involved: the
// certificate must be currently valid and signed by its own key, and, when a
// fingerprint is pinned, its SHA-256 fingerprint must be the pinned one.
// Holds only immutable data, so one verifier serves every connection of a
// client on any thread.
class PinnedServerCertVerifier {
 public:
  // The pin is kept with its ASCII letters upper-cased.
  explicit PinnedServerCertVerifier(std::optional<std::string> expected_fingerprint);

  const std::optional<std::string>& expected_fingerprint() const { return expected_fingerprint_; }

  // Looks at the end-entity certificate only (its DER bytes).
  util::Expected<void, RejectedCert> verify_server_cert(std::span<const std::uint8_t> der) const;

  // The TLS library's verify callback, called once per certificate and
  // check: intermediate certificates pass, the end-entity certificate goes
  // through verify_server_cert (the library's own verdict on it, always "not
  // trusted" for a self-signed certificate, is ignored). On refusal the
  // message is stored in `rejection` and false is returned, which ends the
  // handshake.
  bool on_verify(X509_STORE_CTX* store, std::string& rejection) const;

  std::string debug_string() const;

 private:
  // The checks on a certificate already parsed; `der` is its encoding.
  util::Expected<void, RejectedCert> verify_parsed(const crypto::cert::Certificate& certificate,
                                                   std::span<const std::uint8_t> der) const;

  std::optional<std::string> expected_fingerprint_;
};

}  // namespace trevalin::http::client::server_cert_verifier
