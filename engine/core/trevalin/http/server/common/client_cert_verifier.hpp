#pragma once

#include <trevalin/crypto/cert.hpp>
#include <trevalin/http/server/config.hpp>
#include <trevalin/util/error.hpp>
#include <trevalin/util/expected.hpp>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/verify_context.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

// TLS of the server: its configuration, and the check of the certificates
// that clients present. Peers are self-signed devices, so no authority is
// involved: any currently valid, correctly self-signed certificate passes, and
// the routes compare its fingerprint with what the sender claims.
namespace trevalin::http::server::common::client_cert_verifier {

using util::error::Error;

class CustomClientCertVerifier {
 public:
  static util::Expected<std::shared_ptr<const CustomClientCertVerifier>, Error> try_new(
      std::string_view cert_pem, bool mandatory);

  // The server always asks for a client certificate.
  bool offer_client_auth() const { return true; }
  // Whether a client without a certificate is refused.
  bool client_auth_mandatory() const { return mandatory_; }
  // Sent to clients as the acceptable authority: our own certificate.
  const crypto::cert::Certificate& root_hint() const { return server_certificate_; }

  // The application's check of a client's end-entity certificate. Logs and
  // returns the reason of a refusal.
  util::Expected<void, Error> verify_client_cert(const crypto::cert::Certificate& end_entity) const;
  util::Expected<void, Error> verify_client_cert_der(std::span<const std::uint8_t> der) const;

  // OpenSSL's verify callback: decides at the end-entity certificate only;
  // certificates above it are not looked at.
  bool operator()(bool preverified, boost::asio::ssl::verify_context& context) const;

  CustomClientCertVerifier(crypto::cert::Certificate server_certificate, bool mandatory)
      : server_certificate_(std::move(server_certificate)), mandatory_(mandatory) {}

 private:
  crypto::cert::Certificate server_certificate_;
  bool mandatory_;
};

// The server side of TLS 1.2 and 1.3 with the identity of `tls` and the
// client-certificate check above; no ALPN, so HTTP/1.1 is spoken whatever a
// client offers.
util::Expected<std::shared_ptr<boost::asio::ssl::context>, Error> create_tls_config(
    const TlsConfig& tls, bool mandatory);

}  // namespace trevalin::http::server::common::client_cert_verifier
