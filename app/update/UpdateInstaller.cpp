#include "UpdateInstaller.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <optional>

#include "UpdateChecker.hpp"
#include "UpdateKey.hpp"

namespace zelvo {
namespace {

const QString kNotFound = QStringLiteral("Zelvo.app was not found in the downloaded archive.");
// Inside the package: the application folder as one archive, and its
// detached signature; the folder inside the archive is named Zelvo.
const QString kPayloadName = QStringLiteral("zelvo.tar");
const QString kSignatureName = QStringLiteral("zelvo.tar.sig");
const QString kFolderName = QStringLiteral("Zelvo");

// A manifest lists a few dozen files; anything far larger is not one.
constexpr qint64 kMaxManifestBytes = 1024 * 1024;
// Until its signature is checked the package is anybody's: what is taken out
// of it must not outgrow what a release holds. An application folder, even
// an unoptimised build with its debug information, packs into well under
// this; an Ed25519 signature is 64 bytes.
constexpr qint64 kMaxPayloadBytes = qint64{1} << 30;
constexpr qint64 kMaxSignatureBytes = 4096;

QString failed(const QString& why) {
  return QStringLiteral("Auto-update failed: ") + why;
}

// A refusal that concerns this installation, not the release: the browser
// download still brings the user the new version.
InstallOutcome refusedHere(const QString& why) {
  return {false, failed(why), true};
}

// A path inside an archive must stay inside the folder it is unpacked into.
bool isContainedPath(const QString& path) {
  if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) return false;
  for (const QString& part : path.split(QLatin1Char('/'))) {
    if (part == QLatin1String("..")) return false;
  }
  return true;
}

// A link target, read from the link's own folder, must not leave the tree.
bool isContainedLink(const QString& entryPath, const QString& target) {
  if (target.isEmpty() || target.startsWith(QLatin1Char('/'))) return false;
  QStringList parts = entryPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (!parts.isEmpty()) parts.removeLast();
  qsizetype depth = parts.size();
  for (const QString& part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (part == QLatin1String(".")) continue;
    depth += part == QLatin1String("..") ? -1 : 1;
    if (depth < 0) return false;
  }
  return true;
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct DiskDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// The next entry of `in` and its name: `*entry` stays null at the end of the
// archive; a damaged archive gives its error text.
std::optional<QString> readNextHeader(archive* in, archive_entry** entry, QString* name) {
  *entry = nullptr;
  archive_entry* next = nullptr;
  const int r = archive_read_next_header(in, &next);
  if (r == ARCHIVE_EOF) return std::nullopt;
  if (r != ARCHIVE_OK) return QString::fromUtf8(archive_error_string(in));
  const char* rawName = archive_entry_pathname(next);
  *name = rawName ? QFile::decodeName(rawName) : QString{};
  *entry = next;
  return std::nullopt;
}

// Unpacks a tar with every entry checked first: no absolute paths, no "..",
// links only within the folder, and only files, folders and links.
QString unpackSafely(const QString& archivePath, const QString& destination) {
  std::unique_ptr<archive, ArchiveDeleter> in(archive_read_new());
  archive_read_support_format_tar(in.get());
  archive_read_support_filter_all(in.get());
  std::unique_ptr<archive, DiskDeleter> out(archive_write_disk_new());
  // No ARCHIVE_EXTRACT_PERM or OWNER: modes are masked by the umask and lose
  // set-id bits, and everything belongs to the user.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_UNLINK);
  const QByteArray path = QFile::encodeName(archivePath);
  if (archive_read_open_filename(in.get(), path.constData(), 64 * 1024) != ARCHIVE_OK) {
    return QString::fromUtf8(archive_error_string(in.get()));
  }
  const QString root = QDir(destination).absolutePath() + QLatin1Char('/');
  for (;;) {
    archive_entry* entry = nullptr;
    QString name;
    if (auto failed = readNextHeader(in.get(), &entry, &name)) return *failed;
    if (entry == nullptr) break;
    if (!isContainedPath(name)) return QStringLiteral("unsafe entry \"%1\"").arg(name);
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return QStringLiteral("unsupported entry \"%1\"").arg(name);
    }
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !isContainedLink(name, QFile::decodeName(target))) {
        return QStringLiteral("link \"%1\" leaves the package").arg(name);
      }
    }
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      const QString linked = QFile::decodeName(hardlink);
      if (!isContainedPath(linked))
        return QStringLiteral("link \"%1\" leaves the package").arg(name);
      archive_entry_set_hardlink(entry, QFile::encodeName(root + linked).constData());
    }
    archive_entry_set_pathname(entry, QFile::encodeName(root + name).constData());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return QString::fromUtf8(archive_error_string(out.get()));
    }
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int rr = archive_read_data_block(in.get(), &block, &size, &offset);
        if (rr == ARCHIVE_EOF) break;
        if (rr != ARCHIVE_OK) return QString::fromUtf8(archive_error_string(in.get()));
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
          return QString::fromUtf8(archive_error_string(out.get()));
        }
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return QString::fromUtf8(archive_error_string(out.get()));
    }
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return QString::fromUtf8(archive_error_string(out.get()));
  }
  return {};
}

// The package's two parts, the payload written to `payloadPath` and its
// signature kept in memory; every other entry is skipped unread. Nothing is
// unpacked before the signature is checked, and an entry that inflates past
// what it states, or past what a release can hold, is refused as soon as it
// does: a package made to fill the disk writes no more than that.
struct PackageParts {
  bool hasPayload = false;
  std::optional<QByteArray> signature;
};

QString takeSignedParts(const QString& packagePath, const QString& payloadPath,
                        PackageParts* parts) {
  std::unique_ptr<archive, ArchiveDeleter> in(archive_read_new());
  archive_read_support_format_zip(in.get());
  const QByteArray path = QFile::encodeName(packagePath);
  if (archive_read_open_filename(in.get(), path.constData(), 64 * 1024) != ARCHIVE_OK) {
    return QString::fromUtf8(archive_error_string(in.get()));
  }
  const auto tooLarge = [](bool isPayload) {
    if (!isPayload) return QStringLiteral("its signature is longer than any signature.");
    return QStringLiteral("its content would take more than %1 MB, more than any release holds.")
        .arg(kMaxPayloadBytes / (1024 * 1024));
  };
  QByteArray buffer(64 * 1024, Qt::Uninitialized);
  for (;;) {
    archive_entry* entry = nullptr;
    QString name;
    if (auto failed = readNextHeader(in.get(), &entry, &name)) return *failed;
    if (entry == nullptr) break;
    // No entry is written under its own name, but a package that names a
    // place outside itself was not made by the release command.
    if (!isContainedPath(name)) return QStringLiteral("unsafe entry \"%1\"").arg(name);
    const bool isPayload = name == kPayloadName;
    if (!isPayload && name != kSignatureName) continue;
    if (isPayload ? parts->hasPayload : parts->signature.has_value()) {
      return QStringLiteral("the entry \"%1\" is there twice").arg(name);
    }
    if (archive_entry_filetype(entry) != AE_IFREG) {
      return QStringLiteral("unsupported entry \"%1\"").arg(name);
    }
    const qint64 cap = isPayload ? kMaxPayloadBytes : kMaxSignatureBytes;
    const bool stated = archive_entry_size_is_set(entry) != 0;
    const qint64 statedSize = stated ? archive_entry_size(entry) : -1;
    if (statedSize > cap) return tooLarge(isPayload);
    const qint64 limit = stated ? statedSize : cap;

    QFile payload(payloadPath);
    if (isPayload && !payload.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      return payload.errorString();
    }
    QByteArray signature;
    qint64 taken = 0;
    for (;;) {
      const la_ssize_t n =
          archive_read_data(in.get(), buffer.data(), static_cast<size_t>(buffer.size()));
      if (n < 0) return QString::fromUtf8(archive_error_string(in.get()));
      if (n == 0) break;
      if (taken + n > limit) {
        if (limit < cap) {
          return QStringLiteral("the entry \"%1\" holds more than it states.").arg(name);
        }
        return tooLarge(isPayload);
      }
      taken += n;
      if (!isPayload) {
        signature.append(buffer.constData(), static_cast<qsizetype>(n));
      } else if (payload.write(buffer.constData(), n) != n) {
        return payload.errorString();
      }
    }
    if (isPayload) {
      if (!payload.flush()) return payload.errorString();
      parts->hasPayload = true;
    } else {
      parts->signature = std::move(signature);
    }
  }
  return {};
}

// Empty when `signature` is a valid Ed25519 signature of the file by `keyPem`.
QString verifySignature(const QString& dataPath, const QByteArray& signature,
                        const QByteArray& keyPem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(keyPem.constData(), static_cast<int>(keyPem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
  if (!key || !EVP_PKEY_is_a(key.get(), "ED25519")) {
    return QStringLiteral("the update key this build was made with cannot be read.");
  }
  QFile file(dataPath);
  if (!file.open(QIODevice::ReadOnly) || file.size() == 0) {
    return QStringLiteral("the package's content cannot be read.");
  }
  // Ed25519 signs the whole message at once; mapping the file keeps it out
  // of the heap however large it is.
  const uchar* data = file.map(0, file.size());
  if (!data) return QStringLiteral("the package's content cannot be read.");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  const bool valid =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                       static_cast<size_t>(signature.size()), data,
                       static_cast<size_t>(file.size())) == 1;
  file.unmap(const_cast<uchar*>(data));
  if (!valid) {
    return QStringLiteral(
        "the package is not signed with the key this application was built "
        "with.");
  }
  return {};
}

// A path written between double quotes so that bash reads it exactly.
QString shellQuoted(const QString& path) {
  QString quoted;
  for (const QChar c : path) {
    if (c == QLatin1Char('"') || c == QLatin1Char('$') || c == QLatin1Char('`') ||
        c == QLatin1Char('\\')) {
      quoted += QLatin1Char('\\');
    }
    quoted += c;
  }
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool isExecutableFile(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() && info.isExecutable();
}

}  // namespace

QString applicationFolder(const QString& executablePath, QString* relaunchPath) {
  const QFileInfo exe(executablePath);
  const QFileInfo folder(exe.absolutePath());
  QString relative = exe.fileName();
  if (folder.fileName() == QLatin1String("bin")) {
    relative = QStringLiteral("bin/") + relative;
    if (relaunchPath) *relaunchPath = relative;
    return folder.absolutePath();
  }
  if (relaunchPath) *relaunchPath = relative;
  return folder.absoluteFilePath();
}

FolderOwnership folderOwnership(const QString& folder) {
  using Verdict = FolderOwnership::Verdict;
  QFile manifest(folder + QLatin1Char('/') + QLatin1String(kInstallManifest));
  if (!manifest.open(QIODevice::ReadOnly) || manifest.size() > kMaxManifestBytes) {
    return {Verdict::NoManifest, {}};
  }
  QSet<QString> files;
  QSet<QString> folders;
  for (const QByteArray& line : manifest.readAll().split('\n')) {
    if (line.isEmpty()) continue;
    const QString file = QFile::decodeName(line);
    files.insert(file);
    for (qsizetype slash = file.lastIndexOf(QLatin1Char('/')); slash > 0;
         slash = file.lastIndexOf(QLatin1Char('/'), slash - 1)) {
      folders.insert(file.left(slash));
    }
  }

  // Breadth first and by name, so that a refusal names the same entry each
  // time, and one near the top. Links are entries of their own, never followed.
  QStringList pending{QString()};
  while (!pending.isEmpty()) {
    const QString relative = pending.takeFirst();
    const QString path = relative.isEmpty() ? folder : folder + QLatin1Char('/') + relative;
    const QFileInfo self(path);
    // What cannot be listed may hold anything.
    if (!self.isReadable() || !self.isExecutable()) return {Verdict::Foreign, relative};
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot,
                                 QDir::Name);
    for (const QFileInfo& entry : entries) {
      const QString name =
          relative.isEmpty() ? entry.fileName() : relative + QLatin1Char('/') + entry.fileName();
      if (entry.isDir() && !entry.isSymLink()) {
        if (!folders.contains(name)) return {Verdict::Foreign, name};
        pending.append(name);
      } else if (!files.contains(name)) {
        return {Verdict::Foreign, name};
      }
    }
  }
  return {Verdict::Own, {}};
}

QString installedVersion(const QString& folder) {
  QFile marker(folder + QLatin1Char('/') + QLatin1String(kReleaseMarker));
  if (!marker.open(QIODevice::ReadOnly)) return {};
  // A version is a short line; anything else in the file is not one.
  const QString line = QString::fromUtf8(marker.readLine(256)).trimmed();
  return line.size() <= 64 ? line : QString{};
}

QByteArray builtInUpdateKey() {
  return QByteArray(kZelvoUpdatePublicKey).trimmed();
}

QByteArray handOffScript(const QString& uuid, const QString& workFolder, const QString& packagePath,
                         const QString& workRoot) {
  const QStringList lines = {
      QStringLiteral("#!/bin/bash"),
      QStringLiteral("PID=$1"),
      QStringLiteral("NEW_APP=\"$2\""),
      QStringLiteral("TARGET_APP=\"$3\""),
      QStringLiteral("RELAUNCH=\"$4\""),
      QStringLiteral("WORK=") + shellQuoted(workFolder),
      QStringLiteral("MANIFEST=") + QLatin1String(kInstallManifest),
      QStringLiteral("STAGED=\"$TARGET_APP.new-%1\"").arg(uuid),
      QStringLiteral("OLD_APP=\"$TARGET_APP.old-%1\"").arg(uuid),
      QString(),
      // The installer checked the folder, but another program may have
      // written into it since: the same rule once more, right before the
      // swap. Everything present must be a listed file or a folder above one.
      // Names are compared NUL-terminated: a name may hold a line break, and
      // read by lines it would pass for two listed names. The manifest
      // itself is by lines, so it can list no such name.
      QStringLiteral("only_listed_files() {"),
      QStringLiteral("    [ -f \"$1/$MANIFEST\" ] || return 1"),
      QStringLiteral("    (cd -- \"$1\" && /usr/bin/find . -mindepth 1 \\( -type d -printf '%P/\\0' "
                     "-o -printf '%P\\0' \\)) > \"$WORK/present\" || return 1"),
      QStringLiteral("    /usr/bin/awk '{ print; while (sub(/\\/[^\\/]*$/, \"\")) print $0 \"/\" }' "
                     "\"$1/$MANIFEST\" > \"$WORK/listed-lines\" || return 1"),
      QStringLiteral("    /usr/bin/tr '\\n' '\\0' < \"$WORK/listed-lines\" > \"$WORK/listed\" || return 1"),
      QStringLiteral("    LC_ALL=C /usr/bin/sort -z -u -o \"$WORK/present\" \"$WORK/present\" || return 1"),
      QStringLiteral("    LC_ALL=C /usr/bin/sort -z -u -o \"$WORK/listed\" \"$WORK/listed\" || return 1"),
      QStringLiteral("    LC_ALL=C /usr/bin/comm -z -23 \"$WORK/present\" \"$WORK/listed\" > \"$WORK/unlisted\" "
                     "|| return 1"),
      QStringLiteral("    [ ! -s \"$WORK/unlisted\" ]"),
      QStringLiteral("}"),
      QString(),
      QStringLiteral("while kill -0 \"$PID\" 2>/dev/null; do"),
      QStringLiteral("    sleep 0.1"),
      QStringLiteral("done"),
      QString(),
      // The new folder is copied beside the target first, so the swap is two
      // renames on one file system; the old folder goes only once the new one
      // is in place, and comes back if it cannot be.
      QStringLiteral("if only_listed_files \"$TARGET_APP\" && /bin/cp -a -- \"$NEW_APP\" \"$STAGED\"; then"),
      QStringLiteral("    if /bin/mv -T -- \"$TARGET_APP\" \"$OLD_APP\"; then"),
      QStringLiteral("        if /bin/mv -T -- \"$STAGED\" \"$TARGET_APP\"; then"),
      QStringLiteral("            /bin/rm -rf -- \"$OLD_APP\""),
      QStringLiteral("        else"),
      QStringLiteral("            /bin/mv -T -- \"$OLD_APP\" \"$TARGET_APP\""),
      QStringLiteral("            /bin/rm -rf -- \"$STAGED\""),
      QStringLiteral("        fi"),
      QStringLiteral("    else"),
      QStringLiteral("        /bin/rm -rf -- \"$STAGED\""),
      QStringLiteral("    fi"),
      QStringLiteral("else"),
      QStringLiteral("    /bin/rm -rf -- \"$STAGED\""),
      QStringLiteral("fi"),
      QString(),
      QStringLiteral("/bin/rm -rf -- \"$WORK\""),
      QStringLiteral("/bin/rm -f -- ") + shellQuoted(packagePath),
      QStringLiteral("/bin/rm -f -- \"$0\""),
      QStringLiteral("/bin/rmdir -- ") + shellQuoted(workRoot) + QStringLiteral(" 2>/dev/null"),
      QString(),
      QStringLiteral("cd / && exec \"$TARGET_APP/$RELAUNCH\""),
  };
  return lines.join(QLatin1Char('\n')).toUtf8();
}

namespace {

// Until the hand-off owns them, the work folder and the script are the
// installer's to remove, whichever way it ends.
struct WorkCleanup {
  QString work;
  QString script;
  bool handedOff = false;
  ~WorkCleanup() {
    if (handedOff) return;
    QDir(work).removeRecursively();
    QFile::remove(script);
  }
};

// Why the running installation cannot be replaced, or nothing when it can.
std::optional<InstallOutcome> refusalOfTarget(const QString& targetFolder) {
  // Only an installed application folder is replaced, never a build tree or
  // whatever else the executable happens to sit in.
  const QFileInfo target(targetFolder);
  if (!target.isDir() ||
      !QFileInfo(targetFolder + QLatin1Char('/') + QLatin1String(kReleaseMarker)).isFile()) {
    return refusedHere(QStringLiteral("the running application is not an installed "
                                      "application folder."));
  }
  const QString shown = target.absoluteFilePath();
  const FolderOwnership ownership = folderOwnership(targetFolder);
  switch (ownership.verdict) {
    case FolderOwnership::Verdict::Own:
      break;
    case FolderOwnership::Verdict::NoManifest:
      return refusedHere(QStringLiteral("%1 has no list of the files Zelvo installed there, so "
                                        "Zelvo does not replace it. Download the update in the "
                                        "browser instead.")
                             .arg(shown));
    case FolderOwnership::Verdict::Foreign:
      return refusedHere(QStringLiteral("%1 holds other files besides Zelvo's (such as %2), so "
                                        "Zelvo does not replace it. Download the update in the "
                                        "browser instead.")
                             .arg(shown, ownership.foreignEntry));
  }
  const QString parent = target.absoluteDir().absolutePath();
  if (::access(QFile::encodeName(parent).constData(), W_OK) != 0) {
    return refusedHere(QStringLiteral("the folder %1 cannot be written; download the update "
                                      "in the browser instead.")
                           .arg(parent));
  }
  return std::nullopt;
}

}  // namespace

InstallOutcome installAndHandOff(const InstallRequest& request) {
  // Nothing is unpacked that could not be checked.
  if (request.publicKeyPem.trimmed().isEmpty()) {
    return refusedHere(QStringLiteral("this build installs updates by browser download only."));
  }
  // The folder decides before any work: a package for a folder that is not
  // to be replaced need not be unpacked.
  if (auto refusal = refusalOfTarget(request.targetFolder)) return *refusal;

  const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  const QString work = request.workRoot + QStringLiteral("/zelvo_update_") + uuid;
  const QString scriptPath =
      request.workRoot + QStringLiteral("/zelvo_handoff_") + uuid + QStringLiteral(".sh");
  if (request.workRoot.isEmpty() || !QDir().mkpath(work)) {
    return {false, failed(QStringLiteral("the work folder could not be made."))};
  }
  WorkCleanup cleanUp{work, scriptPath};

  const QFileInfo package(request.packagePath);
  const QString extension = package.suffix().toLower();
  const QString name = package.fileName().toLower();
  const bool isZip = extension == QLatin1String("zip") || name.contains(QLatin1String(".zip"));
  // A disk image is a release for another platform: nothing in it can be
  // installed here.
  if (!isZip) return {false, kNotFound};

  const QString unpacked = work + QStringLiteral("/package");
  QDir().mkpath(unpacked);
  const QString payload = unpacked + QLatin1Char('/') + kPayloadName;
  PackageParts parts;
  if (const QString error = takeSignedParts(request.packagePath, payload, &parts);
      !error.isEmpty()) {
    return {false, failed(QStringLiteral("the package could not be unpacked: ") + error)};
  }
  if (!parts.hasPayload) return {false, kNotFound};
  if (!parts.signature) {
    return {false, failed(QStringLiteral("the package carries no signature."))};
  }
  if (const QString error = verifySignature(payload, *parts.signature, request.publicKeyPem);
      !error.isEmpty()) {
    return {false, failed(error)};
  }

  const QString contents = work + QStringLiteral("/app");
  QDir().mkpath(contents);
  if (const QString error = unpackSafely(payload, contents); !error.isEmpty()) {
    return {false, failed(QStringLiteral("the package could not be unpacked: ") + error)};
  }
  const QString newFolder = contents + QLatin1Char('/') + kFolderName;
  if (!isExecutableFile(newFolder + QLatin1Char('/') + request.relaunchPath) ||
      !QFileInfo(newFolder + QLatin1Char('/') + QLatin1String(kReleaseMarker)).isFile()) {
    return {false, kNotFound};
  }
  // A genuine but older release is still the maker's: installing it would
  // bring back whatever the newer ones fixed.
  const QString newVersion = installedVersion(newFolder);
  const QString runningVersion = request.currentVersion.isEmpty()
                                     ? installedVersion(request.targetFolder)
                                     : request.currentVersion;
  if (!UpdateChecker::isVersionNewer(newVersion, runningVersion)) {
    return {false, failed(QStringLiteral("the package holds version %1, which is not newer than "
                                         "the running version %2.")
                              .arg(newVersion.isEmpty() ? QStringLiteral("(none)") : newVersion,
                                   runningVersion))};
  }

  QSaveFile script(scriptPath);
  if (!script.open(QIODevice::WriteOnly) ||
      script.write(handOffScript(uuid, work, request.packagePath, request.workRoot)) < 0 ||
      !script.commit()) {
    return {false, failed(QStringLiteral("the hand-off script could not be written."))};
  }
  QFile::setPermissions(scriptPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  QProcess handOff;
  handOff.setProgram(QStringLiteral("/bin/bash"));
  handOff.setArguments({scriptPath, QString::number(request.pid), newFolder,
                        QFileInfo(request.targetFolder).absoluteFilePath(),
                        request.relaunchPath});
  handOff.setWorkingDirectory(QStringLiteral("/"));
  handOff.setStandardInputFile(QProcess::nullDevice());
  handOff.setStandardOutputFile(QProcess::nullDevice());
  handOff.setStandardErrorFile(QProcess::nullDevice());
  if (!handOff.startDetached()) {
    return {false, failed(QStringLiteral("the hand-off script could not be started."))};
  }
  cleanUp.handedOff = true;
  return {true, {}};
}

}  // namespace zelvo
