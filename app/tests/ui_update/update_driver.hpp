#pragma once

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "FixtureServer.hpp"
#include "ReleaseFixture.hpp"
#include "UpdateManager.hpp"

class QSettings;

namespace zelvo::test {

// Brings a real update manager into each of its states over a fixture site
// on loopback, for the modal's tests: a check that hangs, one that finds
// nothing or a release, a download that stalls part way, an installation that
// runs, fails, or is refused for a folder shared with other programs. Each
// `show...` returns once the manager is there (false when it never got there).
class UpdateDriver : public QObject {
  Q_OBJECT
  Q_PROPERTY(zelvo::UpdateManager* manager READ manager NOTIFY managerChanged)
  // The addresses the manager handed to the browser, in order.
  Q_PROPERTY(QStringList opened READ opened NOTIFY openedChanged)

 public:
  explicit UpdateDriver(QObject* parent = nullptr);
  ~UpdateDriver() override;

  UpdateManager* manager() const { return manager_.get(); }
  QStringList opened() const { return opened_; }

  // A fresh manager at version 1.4.2, modal hidden, pointed at the site;
  // without a key it is a build that installs by browser download only.
  Q_INVOKABLE void reset(bool withKey = true);

  Q_INVOKABLE bool showChecking();
  Q_INVOKABLE bool showUpToDate();
  Q_INVOKABLE bool showAvailable(const QString& version);
  // From `available`: a download of `total` bytes (sent without a length
  // when `sizeKnown` is false) that stalls after `received` bytes.
  Q_INVOKABLE bool showDownloading(qint64 total, qint64 received, bool sizeKnown = true);
  Q_INVOKABLE bool showInstalling();
  // The installer reports this message.
  Q_INVOKABLE bool showFailed(const QString& message);
  // The real installer, for an application installed into a prefix that also
  // holds other programs' files; it refuses.
  Q_INVOKABLE bool showRefusedInstallation();
  // Whether the site was asked for a release package.
  Q_INVOKABLE bool packageRequested() const;
  // The folder of other programs' files that the refused installation lives
  // among, and whether all of them are still as they were.
  Q_INVOKABLE bool sharedPrefixUntouched() const;

 signals:
  void managerChanged();
  void openedChanged();

 private:
  bool waitFor(UpdateManager::State state);
  bool available(const QString& version);
  bool download(const FixtureResponse& package);

  QTemporaryDir dir_;
  std::unique_ptr<FixtureServer> site_;
  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<UpdateManager> manager_;
  std::unique_ptr<SigningKey> key_;
  QString package_;
  QStringList opened_;
};

}  // namespace zelvo::test
