// The PEM texts of the device identity as the key stores keep them: the
// private key with the public key and the certificate after it, so that the
// identity survives without the settings file. What is read back is checked
// before it is trusted: a key that cannot be read, or that does not belong to
// its certificate, is no identity.
#pragma once

#include <QByteArray>
#include <QString>

namespace zelvo::platform {

// What a stored text holds that can be used. Each text is a whole PEM block
// (from its BEGIN line to its END line and a line break), or empty.
struct KeyMaterial {
  QString privateKey;   // a private key that can be read
  QString publicKey;    // its public key (SubjectPublicKeyInfo)
  QString certificate;  // a certificate that can be read
  QString fingerprint;  // of `certificate`, see certificateFingerprint

  // A key with a certificate it belongs to.
  bool complete() const;
};

// The first readable private key, public key and certificate of `text`. An
// unreadable block is left out; a public key missing from the text is taken
// from the private key. A key that does not belong to the certificate is
// still returned: the caller decides with keyMatchesCertificate.
KeyMaterial readKeyMaterial(const QByteArray& text);

// Whether `privateKeyPem` can be read and belongs to `certificatePem`.
bool keyMatchesCertificate(const QString& privateKeyPem, const QString& certificatePem);

// The SHA-256 of the certificate's DER bytes as 64 upper-case hexadecimal
// characters (the device's name on the network); empty when it cannot be read.
QString certificateFingerprint(const QString& certificatePem);

// The text the key stores keep: the private key, the public key and the
// certificate, one after the other. The private key comes first, so a reader
// that looks only for the key finds it.
QByteArray keyBundle(const QString& privateKey, const QString& publicKey,
                     const QString& certificate);

}  // namespace zelvo::platform
