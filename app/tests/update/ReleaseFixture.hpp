#pragma once

#include <openssl/evp.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <ostream>

// Readable failure messages for Qt's texts.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
  *out << '{';
  for (const QString& text : texts) *out << " \"" << text.toStdString() << '"';
  *out << " }";
}

// What the installer, manager and modal tests make of releases: signing keys,
// application folders as `cmake --install` lays them out, and packages made by
// the project's own release command.
namespace zelvo::test {

// An Ed25519 key pair: the private key as a PEM file, the public key as PEM.
class SigningKey {
 public:
  explicit SigningKey(const QString& privatePemPath);
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  const QString& privatePath() const { return privatePath_; }
  const QByteArray& publicPem() const { return publicPem_; }
  QByteArray sign(const QByteArray& data) const;

 private:
  QString privatePath_;
  QByteArray publicPem_;
  EVP_PKEY* key_ = nullptr;
};

QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& data, bool executable = false);

// An executable that appends "<version> <its path>" to $ZELVO_TEST_RECORD.
QByteArray standInExecutable(const QString& version);

// The files an application folder holds, as its install manifest lists them.
QStringList applicationFiles();

// An application folder of `version` at `folder`: the stand-in executable, the
// engine library, the desktop entry and icon, the release marker and the
// install manifest naming all of them.
void makeApplicationFolder(const QString& folder, const QString& version);

// Packs `folder` with scripts/make-release.sh, signed by `key`; the package's
// path, or empty (with a warning) when the command failed.
QString makeReleasePackage(const QString& folder, const SigningKey& key, const QString& output);

}  // namespace zelvo::test
