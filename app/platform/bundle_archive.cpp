#include "bundle_archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvo::platform {

namespace {

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Archive = std::unique_ptr<archive, ArchiveDeleter>;
using Entry = std::unique_ptr<archive_entry, EntryDeleter>;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Entry entryFor(const std::string& name, const struct stat& info) {
  Entry entry(archive_entry_new());
  archive_entry_set_pathname_utf8(entry.get(), name.c_str());
  archive_entry_copy_stat(entry.get(), &info);
  // The archive goes to another machine: names of this one's users mean
  // nothing there.
  archive_entry_set_uid(entry.get(), 0);
  archive_entry_set_gid(entry.get(), 0);
  archive_entry_set_uname(entry.get(), nullptr);
  archive_entry_set_gname(entry.get(), nullptr);
  return entry;
}

class ZipWriter {
 public:
  explicit ZipWriter(archive* a) : archive_(a) {}

  // Adds `path` (already lstat'ed into `info`) under `name`, then, for a
  // folder, everything below it. Links are stored as links; their targets
  // are never read.
  bool add(const std::string& path, const std::string& name, const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return addFolder(path, name, info);
    if (S_ISLNK(info.st_mode)) return addLink(path, name, info);
    if (S_ISREG(info.st_mode)) return addFile(path, name);
    return true;  // sockets, pipes and devices have no place in an archive
  }

 private:
  bool addFolder(const std::string& path, const std::string& name, const struct stat& info) {
    Entry entry = entryFor(name + "/", info);
    archive_entry_set_size(entry.get(), 0);
    if (archive_write_header(archive_, entry.get()) != ARCHIVE_OK) return false;

    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) return false;
    std::vector<std::string> children;
    while (const dirent* child = ::readdir(folder)) {
      const std::string childName = child->d_name;
      if (childName == "." || childName == "..") continue;
      children.push_back(childName);
    }
    ::closedir(folder);
    // A stable order makes two packings of the same folder alike.
    std::sort(children.begin(), children.end());
    for (const auto& child : children) {
      const std::string childPath = path + "/" + child;
      struct stat childInfo {};
      if (::lstat(childPath.c_str(), &childInfo) != 0) return false;
      if (!add(childPath, name + "/" + child, childInfo)) return false;
    }
    return true;
  }

  bool addLink(const std::string& path, const std::string& name, const struct stat& info) {
    // st_size of a link is its target's length on most file systems, 0 on
    // some; grow until the whole target fits.
    std::vector<char> target(size_t(std::max<off_t>(info.st_size, 255)) + 1);
    ssize_t length = 0;
    while (true) {
      length = ::readlink(path.c_str(), target.data(), target.size());
      if (length < 0) return false;
      if (size_t(length) < target.size()) break;
      if (target.size() > 1024 * 1024) return false;
      target.resize(target.size() * 2);
    }
    target[size_t(length)] = '\0';
    Entry entry = entryFor(name, info);
    archive_entry_set_symlink_utf8(entry.get(), target.data());
    archive_entry_set_size(entry.get(), 0);
    return archive_write_header(archive_, entry.get()) == ARCHIVE_OK;
  }

  bool addFile(const std::string& path, const std::string& name) {
    // Opened without following a link and checked again after opening, so a
    // file swapped for a link meanwhile is not read through.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    Entry entry = entryFor(name, info);
    if (archive_write_header(archive_, entry.get()) != ARCHIVE_OK) return false;
    std::vector<char> buffer(256 * 1024);
    while (true) {
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      if (archive_write_data(archive_, buffer.data(), size_t(n)) != n) return false;
    }
    return true;
  }

  archive* archive_;
};

}  // namespace

bool zipFolderKeepingParent(const QString& folderPath, const QString& archivePath) {
  const QString folder = QDir::cleanPath(QFileInfo(folderPath).absoluteFilePath());
  const QByteArray nativeFolder = QFile::encodeName(folder);
  struct stat info {};
  if (::stat(nativeFolder.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;

  const QByteArray nativeArchive = QFile::encodeName(archivePath);
  const int fd =
      ::open(nativeArchive.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const FileDescriptor archiveFile(fd);

  bool ok = false;
  {
    Archive zip(archive_write_new());
    ok = zip && archive_write_set_format_zip(zip.get()) == ARCHIVE_OK &&
         archive_write_open_fd(zip.get(), archiveFile.get()) == ARCHIVE_OK;
    if (ok) {
      ZipWriter writer(zip.get());
      // The folder given is the top of the archive (Notes.app/...), even
      // when it was reached through a link.
      const std::string top = QFileInfo(folder).fileName().toStdString();
      ok = writer.add(nativeFolder.toStdString(), top, info);
    }
    ok = zip && archive_write_close(zip.get()) == ARCHIVE_OK && ok;
  }
  ok = ok && ::fsync(archiveFile.get()) == 0;
  if (!ok) ::unlink(nativeArchive.constData());
  return ok;
}

}  // namespace zelvo::platform
