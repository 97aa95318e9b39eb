/*
 * Turns stored PEM text into checked key, public key, certificate and fingerprint strings, and
 * joins such strings back into one text. Reading goes block by block: each block is rewritten in a
 * uniform layout, parsed as a test, and kept if its slot is still empty. Between functions, keys
 * and certificates travel as text and are parsed anew where needed, so no OpenSSL object outlives
 * a call. The small readers may leave entries on OpenSSL's error queue; the public functions that
 * call them clear it.
 */
#include "key_material.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace zelvo::platform {

namespace {

struct Free {
  void operator()(BIO* bio) const { BIO_free(bio); }
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* cert) const { X509_free(cert); }
};
using Bio = std::unique_ptr<BIO, Free>;
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

// The BIO reads the caller's bytes in place without copying them, so `bytes` must outlive it. That
// is why the PEM readers hold their Latin-1 copy in a local declared before the BIO.
Bio readBio(const QByteArray& bytes) {
  return Bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

// The data pointer belongs to the BIO, so the text is copied out here before the BIO is freed.
QString bioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? QString::fromLatin1(data, size) : QString();
}

// A key protected by a password is no key we can use; without this the
// library would ask for the password on the terminal.
int noPassword(char*, int, int, void*) {
  return -1;
}

Key readPrivateKey(const QString& pem) {
  const QByteArray bytes = pem.toLatin1();
  Bio bio = readBio(bytes);
  return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr) : nullptr);
}

Cert readCertificate(const QString& pem) {
  const QByteArray bytes = pem.toLatin1();
  Bio bio = readBio(bytes);
  return Cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, noPassword, nullptr) : nullptr);
}

bool readablePublicKey(const QString& pem) {
  const QByteArray bytes = pem.toLatin1();
  Bio bio = readBio(bytes);
  return bio && Key(PEM_read_bio_PUBKEY(bio.get(), nullptr, noPassword, nullptr)) != nullptr;
}

QString publicKeyOf(EVP_PKEY* key) {
  Bio out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_PUBKEY(out.get(), key) != 1) return {};
  return bioText(out.get());
}

// One PEM block written again in the library's own layout, so that the same
// key or certificate always reads as the same text.
QString blockText(const char* name, const unsigned char* data, long length) {
  Bio out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio(out.get(), name, "", data, length) <= 0) return {};
  return bioText(out.get());
}

// Matching the end of the label accepts "PRIVATE KEY" as well as "RSA PRIVATE KEY" and "EC PRIVATE
// KEY". "ENCRYPTED PRIVATE KEY" passes too, but then fails in readPrivateKey, because noPassword
// supplies no password.
bool endsWith(const char* text, const char* suffix) {
  const QByteArray t(text);
  return t.endsWith(suffix);
}

}  // namespace

bool KeyMaterial::complete() const {
  return !privateKey.isEmpty() && !certificate.isEmpty() &&
         keyMatchesCertificate(privateKey, certificate);
}

KeyMaterial readKeyMaterial(const QByteArray& text) {
  KeyMaterial material;
  Bio bio = readBio(text);
  if (!bio) return material;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // Each success moves past one block and hands over three buffers that must be freed below. The
    // end of the text shows up as a failure, which ends the loop.
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) break;
    const QString block = blockText(name, data, length);
    // A slot is filled once, by a block that parses: after an unreadable key, a later good one is
    // still taken, and a second good one is ignored.
    if (material.privateKey.isEmpty() && endsWith(name, "PRIVATE KEY") && readPrivateKey(block)) {
      material.privateKey = block;
    } else if (material.certificate.isEmpty() && QByteArray(name) == "CERTIFICATE" &&
               readCertificate(block)) {
      material.certificate = block;
    } else if (material.publicKey.isEmpty() && QByteArray(name) == "PUBLIC KEY" &&
               readablePublicKey(block)) {
      material.publicKey = block;
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  // This waits until the loop is over, since a public key block may come after the private key.
  if (material.publicKey.isEmpty() && !material.privateKey.isEmpty()) {
    if (Key key = readPrivateKey(material.privateKey)) material.publicKey = publicKeyOf(key.get());
  }
  if (!material.certificate.isEmpty()) {
    material.fingerprint = certificateFingerprint(material.certificate);
  }
  // What could not be read left its reasons on this thread's error queue,
  // where the next caller of the library would take them for its own.
  ERR_clear_error();
  return material;
}

bool keyMatchesCertificate(const QString& privateKeyPem, const QString& certificatePem) {
  const Key key = readPrivateKey(privateKeyPem);
  const Cert cert = readCertificate(certificatePem);
  const bool matches = key && cert && X509_check_private_key(cert.get(), key.get()) == 1;
  ERR_clear_error();
  return matches;
}

QString certificateFingerprint(const QString& certificatePem) {
  const Cert cert = readCertificate(certificatePem);
  ERR_clear_error();
  if (!cert) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(cert.get(), EVP_sha256(), digest, &length) != 1) return {};
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex().toUpper());
}

QByteArray keyBundle(const QString& privateKey, const QString& publicKey,
                     const QString& certificate) {
  QByteArray bundle;
  for (const QString& part : {privateKey, publicKey, certificate}) {
    if (part.isEmpty()) continue;
    bundle += part.toLatin1();
    // Without the line break, the next BEGIN line would run on from this part's END line and could
    // not be found when the bundle is read back.
    if (!bundle.endsWith('\n')) bundle += '\n';
  }
  return bundle;
}

}  // namespace zelvo::platform
