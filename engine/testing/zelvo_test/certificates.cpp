/*
 * Makes RSA keys and X.509 certificates in memory and hands them out as PEM text with a SHA-256
 * fingerprint. make_cert builds and signs each certificate; the public functions choose its names,
 * keys and validity, turn the results into strings and then free the OpenSSL objects, so a caller
 * owns nothing but strings.
 */
#include "zelvo_test/certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <vector>

namespace zelvo_test {

namespace {

// The memory BIO owns the bytes `data` points to, so they are copied into the string before the
// BIO is freed.
std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return text;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase are given, so the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return text;
}

std::string fingerprint_of(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(cert, EVP_sha256(), digest, &length) != 1) return {};
  std::string hex;
  // Two hex digits and the terminating NUL.
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", digest[i]);
    hex += pair;
  }
  return hex;
}

// A certificate for `key` named `subject`, signed by `issuer_key` as
// `issuer`, valid between the two offsets from now.
X509* make_cert(EVP_PKEY* key, const char* subject, EVP_PKEY* issuer_key, const char* issuer,
                long not_before_seconds, long not_after_seconds, long serial) {
  X509* cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Offsets count from now, in seconds: -3600 makes the certificate valid since an hour ago.
  X509_gmtime_adj(X509_getm_notBefore(cert), not_before_seconds);
  X509_gmtime_adj(X509_getm_notAfter(cert), not_after_seconds);
  X509_set_pubkey(cert, key);
  // This name belongs to the certificate and is edited in place; the issuer name below is a
  // separate object that X509_set_issuer_name copies, hence its own free.
  X509_NAME* subject_name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject_name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(subject), -1, -1, 0);
  X509_NAME* issuer_name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(issuer_name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(issuer), -1, -1, 0);
  X509_set_issuer_name(cert, issuer_name);
  X509_NAME_free(issuer_name);
  // Signing comes last because the signature covers all the fields set above.
  X509_sign(cert, issuer_key, EVP_sha256());
  return cert;
}

}  // namespace

Identity self_signed_identity(long not_before_seconds, long not_after_seconds,
                              bool signed_by_other_key) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  EVP_PKEY* signer = signed_by_other_key ? EVP_RSA_gen(2048) : key;
  // Subject and issuer match even when another key signs, so the names look self-signed and just
  // the signature check can tell the difference.
  X509* cert = make_cert(key, "Zelvo User", signer, "Zelvo User", not_before_seconds,
                         not_after_seconds, 7);
  Identity identity{pem_of(cert), pem_of(key), fingerprint_of(cert)};
  X509_free(cert);
  // `signer` is the same pointer as `key` unless another key was asked for; freeing it
  // unconditionally would free `key` twice.
  if (signer != key) EVP_PKEY_free(signer);
  EVP_PKEY_free(key);
  return identity;
}

IssuedLeaf ca_issued_leaf() {
  EVP_PKEY* ca_key = EVP_RSA_gen(2048);
  EVP_PKEY* leaf_key = EVP_RSA_gen(2048);
  // The authority signs itself: its own key and name stand on both sides. The leaf then names it
  // as issuer and is signed with `ca_key`.
  X509* ca = make_cert(ca_key, "Test Authority", ca_key, "Test Authority", -3600, 86400 * 365, 1);
  X509* leaf =
      make_cert(leaf_key, "Issued Device", ca_key, "Test Authority", -3600, 86400 * 365, 2);
  IssuedLeaf issued{Identity{pem_of(leaf), pem_of(leaf_key), fingerprint_of(leaf)},
                    pem_of(leaf) + pem_of(ca)};
  X509_free(ca);
  X509_free(leaf);
  EVP_PKEY_free(ca_key);
  EVP_PKEY_free(leaf_key);
  return issued;
}

std::string fingerprint_of_pem(const std::string& cert_pem) {
  BIO* bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  // Reads the first certificate in the text, so a chain that starts with the leaf gives the leaf's
  // fingerprint.
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return {};
  std::string fingerprint = fingerprint_of(cert);
  X509_free(cert);
  return fingerprint;
}

}  // namespace zelvo_test
