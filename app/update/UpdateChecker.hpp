#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace zelvo {

// A release found on the download site: the version as the page writes it and
// the absolute address of its package.
struct UpdateInfo {
  QString version;
  QUrl downloadUrl;

  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

// The pure logic of the self-updater: it never touches the network, so the
// manager can hand it any page text and tests can drive it with tables.
namespace UpdateChecker {

// The maker's download folder; the last fallback for a package address.
const QUrl& defaultDownloadUrl();

// True when `a` is strictly newer than `b`, comparing dotted numeric parts
// with missing trailing parts counted as 0.
bool isVersionNewer(const QString& a, const QString& b);

// The newest package named on `page` that is newer than `currentVersion`,
// with its link resolved against `baseUrl` (the folder the page stands in).
std::optional<UpdateInfo> extractNewerVersion(const QString& page, const QString& currentVersion,
                                              const QUrl& baseUrl);

// Whether an address may be fetched at all: https anywhere, plain http only
// to this machine (the tests' fixture sites).
bool isAcceptableAddress(const QUrl& url);

}  // namespace UpdateChecker
}  // namespace zelvo
