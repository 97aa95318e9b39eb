#pragma once

#include <QByteArray>
#include <QString>

namespace zelvo {

// One installation of a downloaded release package.
struct InstallRequest {
  QString packagePath;      // the downloaded .zip
  QString workRoot;         // the private folder the work and the script go into
  QString targetFolder;     // the application folder to replace
  QString relaunchPath;     // the executable inside it, relative, e.g. bin/zelvo
  qint64 pid = 0;           // the process the hand-off waits for
  QByteArray publicKeyPem;  // the key the running build was made with; empty: none
  // The version running now; only a newer one is installed. Empty: the
  // version the target folder names.
  QString currentVersion;
};

struct InstallOutcome {
  bool handedOff = false;  // the hand-off script runs; the application should quit now
  QString message;         // why not, as the update modal shows it
  // The refusal concerns this installation rather than the package: the
  // release itself is fine, and the browser download is the way to it.
  bool offerBrowser = false;
};

// The application folder of an executable: the folder holding its `bin`
// folder, or its own folder otherwise; `relaunchPath` receives the
// executable's path inside it.
QString applicationFolder(const QString& executablePath, QString* relaunchPath);

// The file in an application folder that marks it as one (and names its version).
inline constexpr const char* kReleaseMarker = "share/zelvo/release";

// Beside the marker: every file the application installed (itself included),
// one path relative to the application folder a line. The install rules and
// the release command write it.
inline constexpr const char* kInstallManifest = "share/zelvo/manifest";

// Whether a folder is the application's own, so that replacing it as a whole
// loses nothing of anybody else's: it must hold nothing but the files its
// manifest lists and the folders above them. A prefix shared with other
// programs (~/.local, /usr/local) never is.
struct FolderOwnership {
  enum class Verdict { Own, NoManifest, Foreign };
  Verdict verdict = Verdict::NoManifest;
  QString foreignEntry;  // Foreign: the first entry (relative path) the manifest does not list
};
FolderOwnership folderOwnership(const QString& folder);

// The version an application folder's marker names (its first line, trimmed),
// or empty when the folder has no marker.
QString installedVersion(const QString& folder);

// The key compiled into this build, or empty.
QByteArray builtInUpdateKey();

// Takes the signed content out of the package (nothing else, and no more than
// a release can hold), checks its signature, unpacks it, makes sure it is a
// newer version than the running one, stages the new folder and starts the
// hand-off script that swaps it in once `pid` has ended. Blocking; runs
// off the GUI thread. On every failure the target stays untouched and nothing
// the installer made is left in the work root (the package is the caller's).
InstallOutcome installAndHandOff(const InstallRequest& request);

// The hand-off script for one installation (exposed for its tests).
QByteArray handOffScript(const QString& uuid, const QString& workFolder, const QString& packagePath,
                         const QString& workRoot);

}  // namespace zelvo
