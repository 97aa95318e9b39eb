// Shared helpers of the application-core tests: temporary folders, files and
// an in-memory key store.
#pragma once

#include "platform/key_store.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zelvo::testing {

inline void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

inline QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

inline mode_t modeOf(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

struct ProcessResult {
  int exitCode = -1;
  QString output;
};

// Runs an outside program to its end and gives its standard output.
inline ProcessResult run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(program, arguments);
  if (!process.waitForStarted() || !process.waitForFinished(-1)) return {};
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
}

// A key store in memory whose answers a test can set.
class MemoryKeyStore final : public platform::KeyStore {
 public:
  ReadResult read() override {
    ++reads;
    if (unavailable) return {ReadStatus::unavailable, {}};
    if (!secret) return {ReadStatus::notFound, {}};
    return {ReadStatus::found, *secret};
  }
  bool write(const QByteArray& value) override {
    ++writes;
    if (refuseWrites || unavailable) return false;
    secret = value;
    return true;
  }
  bool remove() override {
    if (unavailable) return false;
    secret.reset();
    return true;
  }

  std::optional<QByteArray> secret;
  bool unavailable = false;
  bool refuseWrites = false;
  int reads = 0;
  int writes = 0;
};

}  // namespace zelvo::testing
