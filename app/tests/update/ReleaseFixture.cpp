#include "ReleaseFixture.hpp"

#include <openssl/pem.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtDebug>

namespace zelvo::test {
namespace {

QByteArray memoryBio(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return QByteArray(data, static_cast<qsizetype>(size));
}

}  // namespace

SigningKey::SigningKey(const QString& privatePemPath) : privatePath_(privatePemPath) {
  key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  BIO* priv = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(priv, key_, nullptr, nullptr, 0, nullptr, nullptr);
  writeFile(privatePath_, memoryBio(priv));
  BIO_free(priv);
  BIO* pub = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(pub, key_);
  publicPem_ = memoryBio(pub);
  BIO_free(pub);
}

SigningKey::~SigningKey() {
  EVP_PKEY_free(key_);
}

QByteArray SigningKey::sign(const QByteArray& data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  QByteArray signature(64, 0);
  size_t length = static_cast<size_t>(signature.size());
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<size_t>(data.size()));
  EVP_MD_CTX_free(ctx);
  return signature;
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray{};
}

bool writeFile(const QString& path, const QByteArray& data, bool executable) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
    qWarning() << "cannot write" << path;
    return false;
  }
  file.close();
  if (executable) file.setPermissions(file.permissions() | QFile::ExeOwner);
  return true;
}

QByteArray standInExecutable(const QString& version) {
  return "#!/bin/sh\nprintf '%s %s\\n' '" + version.toUtf8() +
         "' \"$0\" >> \"$ZELVO_TEST_RECORD\"\n";
}

QStringList applicationFiles() {
  return {QStringLiteral("bin/zelvo"),
          QStringLiteral("lib/libzelvo.so"),
          QStringLiteral("share/applications/zelvo.desktop"),
          QStringLiteral("share/icons/hicolor/scalable/apps/zelvo.svg"),
          QStringLiteral("share/zelvo/manifest"),
          QStringLiteral("share/zelvo/release")};
}

void makeApplicationFolder(const QString& folder, const QString& version) {
  const QString base = folder + QLatin1Char('/');
  writeFile(base + QStringLiteral("bin/zelvo"), standInExecutable(version), true);
  writeFile(base + QStringLiteral("lib/libzelvo.so"), "library " + version.toUtf8());
  writeFile(base + QStringLiteral("share/applications/zelvo.desktop"),
            "[Desktop Entry]\nName=Zelvo\nExec=zelvo\n");
  writeFile(base + QStringLiteral("share/icons/hicolor/scalable/apps/zelvo.svg"), "<svg/>");
  writeFile(base + QStringLiteral("share/zelvo/release"), version.toUtf8() + "\n");
  writeFile(base + QStringLiteral("share/zelvo/manifest"),
            applicationFiles().join(QLatin1Char('\n')).toUtf8() + "\n");
}

QString makeReleasePackage(const QString& folder, const SigningKey& key, const QString& output) {
  QProcess script;
  script.start(QStringLiteral(ZELVO_SOURCE_DIR "/scripts/make-release.sh"),
               {QStringLiteral("--key"), key.privatePath(), QStringLiteral("--output"), output,
                QStringLiteral("--folder"), folder});
  if (!script.waitForFinished(60000) || script.exitStatus() != QProcess::NormalExit ||
      script.exitCode() != 0) {
    qWarning().noquote() << "make-release.sh failed:" << script.readAllStandardError();
    return {};
  }
  return output;
}

}  // namespace zelvo::test
