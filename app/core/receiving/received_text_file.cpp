/*
 * Reserves an empty file under a random name, removes it when its owning object dies, and reads a
 * file back only if it is small enough and strict UTF-8.
 */
#include "receiving/received_text_file.hpp"

#include "platform/private_temp.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

namespace zelvo::transfer {

std::optional<QString> ReceivedTextFile::folder() {
  return platform::privateTempSubdirectory(QStringLiteral("received-texts"));
}

std::shared_ptr<ReceivedTextFile> ReceivedTextFile::create(const std::optional<QString>& folder) {
  const auto directory = folder ? folder : ReceivedTextFile::folder();
  if (!directory) return nullptr;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const QString path = QDir(*directory).filePath(
        QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".txt"));
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes a taken name fail with EEXIST instead of opening a file that already exists;
    // mode 0600 keeps the new one to this user.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd >= 0) {
      ::close(fd);
      return std::shared_ptr<ReceivedTextFile>(new ReceivedTextFile(path));
    }
    // Only a name collision is worth another random name; other errors, such as a missing folder,
    // would repeat.
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

ReceivedTextFile::~ReceivedTextFile() { QFile::remove(path_); }

std::optional<QString> ReceivedTextFile::readText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  if (file.size() > maxBytes) return std::nullopt;
  const QByteArray bytes = file.readAll();
  // Stateless makes a sequence cut off at the end count as an error instead of waiting for more
  // input.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

}  // namespace zelvo::transfer
