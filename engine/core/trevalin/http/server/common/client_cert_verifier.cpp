#include <trevalin/http/server/common/client_cert_verifier.hpp>

#include <trevalin/util/log.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace trevalin::http::server::common::client_cert_verifier {

namespace ssl = boost::asio::ssl;
using util::unexpected;

namespace {

// `what` with the reason OpenSSL queued last as its cause; clears the queue.
Error openssl_error(std::string what) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return Error(std::move(what));
  const char* reason = ERR_reason_error_string(code);
  return Error(std::move(what),
               std::make_shared<const Error>(reason != nullptr ? reason : "unknown TLS error"));
}

// Never asks for a passphrase: an encrypted key is unusable here.
int no_passphrase(char*, int, int, void*) {
  return 0;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

util::Expected<std::unique_ptr<EVP_PKEY, PkeyFree>, Error> read_private_key(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return unexpected(openssl_error("Failed to read the private key"));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, &no_passphrase, nullptr);
  if (key == nullptr) return unexpected(openssl_error("No usable private key found"));
  return std::unique_ptr<EVP_PKEY, PkeyFree>(key);
}

}  // namespace

util::Expected<std::shared_ptr<const CustomClientCertVerifier>, Error>
CustomClientCertVerifier::try_new(std::string_view cert_pem, bool mandatory) {
  auto certificate = crypto::cert::Certificate::from_pem(cert_pem);
  if (!certificate) {
    return unexpected(std::move(certificate).error().context("Invalid server certificate"));
  }
  return std::make_shared<const CustomClientCertVerifier>(std::move(*certificate), mandatory);
}

util::Expected<void, Error> CustomClientCertVerifier::verify_client_cert(
    const crypto::cert::Certificate& end_entity) const {
  auto checked = crypto::cert::verify_cert_from_cert(end_entity, std::nullopt);
  if (!checked) {
    log::warn("Client certificate verification failed: {}",
              util::error::ErrorChain(checked.error()));
  }
  return checked;
}

util::Expected<void, Error> CustomClientCertVerifier::verify_client_cert_der(
    std::span<const std::uint8_t> der) const {
  auto certificate = crypto::cert::Certificate::from_der(der);
  if (!certificate) {
    log::warn("Client certificate verification failed: {}",
              util::error::ErrorChain(certificate.error()));
    return unexpected(std::move(certificate).error());
  }
  return verify_client_cert(*certificate);
}

bool CustomClientCertVerifier::operator()(bool, ssl::verify_context& context) const {
  X509_STORE_CTX* store = context.native_handle();
  // Intermediates a client sends along are not used: the end-entity
  // certificate must stand on its own.
  if (X509_STORE_CTX_get_error_depth(store) > 0) return true;
  X509* current = X509_STORE_CTX_get_current_cert(store);
  if (current == nullptr) return false;
  if (!verify_client_cert(crypto::cert::Certificate::share(current))) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return false;
  }
  // The library's own verdict (no trusted issuer, for a self-signed peer) is
  // replaced by ours.
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return true;
}

util::Expected<std::shared_ptr<ssl::context>, Error> create_tls_config(const TlsConfig& tls,
                                                                       bool mandatory) {
  ERR_clear_error();
  auto certificate = crypto::cert::Certificate::from_pem(tls.cert_pem);
  if (!certificate) {
    return unexpected(std::move(certificate).error().context("Invalid server certificate"));
  }
  auto key = read_private_key(tls.key_pem);
  if (!key) return unexpected(std::move(key).error());

  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);

  auto verifier = CustomClientCertVerifier::try_new(tls.cert_pem, mandatory);
  if (!verifier) return unexpected(std::move(verifier).error());
  // Our own certificate is the only anchor and the authority name offered to
  // clients; the callback, not the chain, decides.
  if (X509_STORE_add_cert(SSL_CTX_get_cert_store(native), (*verifier)->root_hint().native()) != 1) {
    return unexpected(openssl_error("The server certificate cannot serve as a trust anchor"));
  }
  if (SSL_CTX_add_client_CA(native, (*verifier)->root_hint().native()) != 1) {
    return unexpected(openssl_error("The server certificate cannot serve as a trust anchor"));
  }
  ssl::context::verify_mode mode = ssl::verify_peer | ssl::verify_client_once;
  if (mandatory) mode |= ssl::verify_fail_if_no_peer_cert;
  context->set_verify_mode(mode);
  context->set_verify_callback(
      [verifier = *verifier](bool preverified, ssl::verify_context& verify) {
        return (*verifier)(preverified, verify);
      });
  // Resumed sessions keep the client certificate of their first handshake.
  static constexpr unsigned char kSessionContext[] = "trevalin-server";
  SSL_CTX_set_session_id_context(native, kSessionContext, sizeof kSessionContext - 1);
  // The server keeps no sessions: a peer opens a connection with a client of
  // its own for every call and never resumes one.
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
  // Nor does it hand out tickets to peers: sealing them (the session, the
  // client's certificate included, encoded, copied and encrypted, twice) and
  // writing them after the handshake cost a good part of a handshake, for
  // nothing (TLS 1.3 tickets by count, TLS 1.2 ones by the option). Browsers, which do resume,
  // still get them when a share lets them in.
  if (mandatory) {
    SSL_CTX_set_num_tickets(native, 0);
    SSL_CTX_set_options(native, SSL_OP_NO_TICKET);
  }

  if (SSL_CTX_use_certificate(native, certificate->native()) != 1) {
    return unexpected(openssl_error("The server certificate cannot be used"));
  }
  if (SSL_CTX_use_PrivateKey(native, key->get()) != 1) {
    return unexpected(openssl_error("The private key cannot be used"));
  }
  if (SSL_CTX_check_private_key(native) != 1) {
    return unexpected(openssl_error("The private key does not match the certificate"));
  }
  return context;
}

}  // namespace trevalin::http::server::common::client_cert_verifier
