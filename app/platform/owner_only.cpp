#include "owner_only.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvo::platform {

namespace {

QByteArray native(const QString& path) {
  return QFile::encodeName(path);
}

}  // namespace

bool isOwnerOnlyFolder(const QString& path) {
  struct stat info {};
  if (::lstat(native(path).constData(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool makeOwnerOnlyFolder(const QString& path) {
  const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QString parent = QFileInfo(clean).absolutePath();
  if (parent != clean && !QFileInfo(parent).isDir() && !QDir().mkpath(parent)) return false;
  const QByteArray nativePath = native(clean);
  if (::mkdir(nativePath.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (::lstat(nativePath.constData(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  if ((info.st_mode & 077) != 0 && ::chmod(nativePath.constData(), 0700) != 0) return false;
  return true;
}

bool writeOwnerOnlyFile(const QString& path, const QByteArray& bytes) {
  const QString temporary = path + QStringLiteral(".") +
                            QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".new");
  const QByteArray nativeTemporary = native(temporary);
  const int fd =
      ::open(nativeTemporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  qsizetype written = 0;
  while (ok && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
    } else {
      written += n;
    }
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(nativeTemporary.constData(), native(path).constData()) == 0;
  if (!ok) ::unlink(nativeTemporary.constData());
  return ok;
}

std::optional<QString> moveAside(const QString& path, const QString& why) {
  const QString stem = path + QStringLiteral(".") + why + QStringLiteral("-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  const QByteArray from = native(path);
  for (int n = 1; n < 1000; ++n) {
    const QString candidate = n == 1 ? stem : stem + QStringLiteral("-%1").arg(n);
    const QByteArray to = native(candidate);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
      return candidate;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return std::nullopt;
    // A file system that cannot rename without replacing: a second name
    // for the file, which fails when it is taken, then the old name goes.
    if (::link(from.constData(), to.constData()) == 0) {
      ::unlink(from.constData());
      return candidate;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zelvo::platform
