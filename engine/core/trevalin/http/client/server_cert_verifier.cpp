/*
 * Decides whether a server's certificate is acceptable, either from raw DER bytes or from within
 * an OpenSSL handshake. Both entries end in the same check, which first tests the certificate
 * itself and then, if a pin is set, compares fingerprints. Each refusal is logged once, where it
 * arises, and its message is passed on to the caller.
 */
#include <trevalin/http/client/server_cert_verifier.hpp>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <trevalin/crypto/cert.hpp>
#include <trevalin/util/log.hpp>

namespace trevalin::http::client::server_cert_verifier {

RejectedCert rejected(std::string message) {
  log::warn("{}", message);
  return RejectedCert{std::move(message)};
}

PinnedServerCertVerifier::PinnedServerCertVerifier(std::optional<std::string> expected_fingerprint)
    : expected_fingerprint_(std::move(expected_fingerprint)) {
  if (expected_fingerprint_) {
    // The later comparison is an exact string match, so the pin's letter case is settled here
    // once; digits and separators stay as they are.
    for (char& c : *expected_fingerprint_) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
}

util::Expected<void, RejectedCert> PinnedServerCertVerifier::verify_server_cert(
    std::span<const std::uint8_t> der) const {
  auto certificate = crypto::cert::Certificate::from_der(der);
  if (!certificate) {
    return util::unexpected(rejected("server certificate is not valid: " +
                                     util::error::ErrorChain(certificate.error()).to_string()));
  }
  return verify_parsed(*certificate, der);
}

util::Expected<void, RejectedCert> PinnedServerCertVerifier::verify_parsed(
    const crypto::cert::Certificate& certificate, std::span<const std::uint8_t> der) const {
  auto valid = crypto::cert::verify_cert_from_cert(certificate, std::nullopt);
  if (!valid) {
    return util::unexpected(rejected("server certificate is not valid: " +
                                     util::error::ErrorChain(valid.error()).to_string()));
  }
  // Without a pin, a certificate that passed the check above is accepted whoever presents it.
  if (!expected_fingerprint_) return {};
  const auto actual = crypto::cert::fingerprint_from_cert_der(der);
  if (actual != *expected_fingerprint_) {
    return util::unexpected(rejected("server certificate fingerprint mismatch: expected " +
                                     *expected_fingerprint_ + ", got " + actual));
  }
  return {};
}

bool PinnedServerCertVerifier::on_verify(X509_STORE_CTX* store, std::string& rejection) const {
  // Depth 0 is the end-entity certificate; returning true for the others overrides the library's
  // complaint about them and lets verification go on to it.
  if (X509_STORE_CTX_get_error_depth(store) != 0) return true;
  // Borrowed from the store context, so it must not be freed here.
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  if (cert == nullptr) {
    rejection = rejected("server certificate is not valid: no certificate").message;
    return false;
  }
  // The handshake has parsed the certificate already; parsing its DER once
  // more (the public key through OpenSSL's decoders) would cost more than
  // all the checks together. The DER is the encoding it was read from.
  unsigned char* der = nullptr;
  // Given a null pointer, OpenSSL allocates the buffer itself. The span passed on below points
  // into it, so it is released only after the verdict is in.
  const int length = i2d_X509(cert, &der);
  if (length <= 0) {
    rejection = rejected("server certificate is not valid: unencodable certificate").message;
    return false;
  }
  auto verdict = verify_parsed(crypto::cert::Certificate::share(cert),
                               {der, static_cast<std::size_t>(length)});
  OPENSSL_free(der);
  if (!verdict) {
    rejection = std::move(verdict.error().message);
    // Gives the library a reason for the failure; the readable one travels in `rejection`.
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return false;
  }
  return true;
}

std::string PinnedServerCertVerifier::debug_string() const {
  return "PinnedServerCertVerifier { expected_fingerprint: " +
         (expected_fingerprint_ ? "Some(\"" + *expected_fingerprint_ + "\")"
                                : std::string("None")) +
         " }";
}

}  // namespace trevalin::http::client::server_cert_verifier
