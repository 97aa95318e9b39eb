// Shared helpers of the application-core tests: temporary folders, files and
// an in-memory key store.
#pragma once

#include "platform/key_store.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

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

// Lets the event loop run until `done` holds; false when it never did within
// `limitMs` (a bound against hanging, not a measured time).
inline bool waitUntil(const std::function<bool()>& done, int limitMs = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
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

// A Secret Service in memory whose answers a test sets. Answers come from the
// event loop, as the real service's do. A silent store holds them until the
// test releases them (a service that does not answer); a prompting one says
// first that it waits for the user (an unlock prompt answered late, or never).
class MemoryKeyStore final : public platform::KeyStore {
 public:
  enum class Mode { answers, unavailable, noService, silent, prompting };

  ~MemoryKeyStore() override { *alive_ = false; }

  void read(ReadDone done, std::function<void()> waitingForUser) override {
    ++reads;
    if (mode == Mode::prompting && waitingForUser) later(waitingForUser);
    if (mode == Mode::silent || mode == Mode::prompting) {
      heldReads.push_back(std::move(done));
      return;
    }
    later([this, done] { done(currentAnswer()); });
  }
  void write(const QByteArray& value, WriteDone done) override {
    ++writes;
    if (mode == Mode::silent || mode == Mode::prompting || holdWrites) {
      heldWrites.push_back({value, std::move(done)});
      return;
    }
    later([this, value, done] { done(store(value)); });
  }

  // Gives the held requests the answers of the mode set now.
  void release() {
    auto reads = std::exchange(heldReads, {});
    auto writes = std::exchange(heldWrites, {});
    for (auto& done : reads) later([this, done] { done(currentAnswer()); });
    for (auto& [value, done] : writes) {
      later([this, value = value, done = done] { done(store(value)); });
    }
  }

  std::optional<QByteArray> secret;
  Mode mode = Mode::answers;
  bool refuseWrites = false;
  // Reads answer, writes wait (a keyring that asks for a new password).
  bool holdWrites = false;
  int reads = 0;
  int writes = 0;
  std::vector<ReadDone> heldReads;
  std::vector<std::pair<QByteArray, WriteDone>> heldWrites;

 private:
  ReadResult currentAnswer() const {
    switch (mode) {
      case Mode::unavailable:
      case Mode::silent:
      case Mode::prompting:
        return {ReadStatus::unavailable, {}};
      case Mode::noService:
        return {ReadStatus::noService, {}};
      case Mode::answers:
        break;
    }
    if (!secret) return {ReadStatus::notFound, {}};
    return {ReadStatus::found, *secret};
  }
  bool store(const QByteArray& value) {
    if (refuseWrites || mode != Mode::answers) return false;
    secret = value;
    return true;
  }
  void later(std::function<void()> answer) {
    QTimer::singleShot(0, [alive = alive_, answer = std::move(answer)] {
      if (*alive) answer();
    });
  }
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zelvo::testing
