#pragma once
// A real store over the scripted engine for the views' Qt Quick Tests, with a
// small typed object that scripts what the engine and the network would do:
// a sender's offer, a file started, its progress and result, a session's end,
// a send in any state, the nearby devices. QML reaches it as `storeHarness`
// (addStoreHarness); the store itself is `storeHarness.store`.
//
//   import Zelvo.Ui
//   TestCase {
//       readonly property ZelvoStore store: storeHarness.store
//       function init() { storeHarness.reset() }
//       function test_receive() {
//           storeHarness.offerFiles("S", "Kitchen Mac", ["a.pdf"], [2048])  // quick save accepts
//           compare(store.transfers.activeTransfer.fileCount, 1)
//           storeHarness.startFile("S", "1")
//           storeHarness.finishFile("S", "1", "content")
//       }
//   }
//
// Every scripting call returns once the store has handled what it raised.

#include "UpdateManager.hpp"
#include "model/models.h"
#include "scripted_engine.hpp"
#include "store/zelvo_store.hpp"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

#include <memory>
#include <vector>

class QQmlEngine;
class QSettings;

namespace zelvo {
class AppPreferences;
}  // namespace zelvo

namespace zelvo::testing {

class RecordingDesktop;

class StoreHarness : public QObject {
  Q_OBJECT
  Q_PROPERTY(zelvo::ZelvoStore* store READ store NOTIFY storeChanged)
  // The folder received files are saved to.
  Q_PROPERTY(QString saveDirectory READ saveDirectory NOTIFY storeChanged)
  // What the desktop was asked: texts copied, files opened and revealed.
  Q_PROPERTY(QStringList copiedTexts READ copiedTexts NOTIFY desktopChanged)
  Q_PROPERTY(QStringList openedPaths READ openedPaths NOTIFY desktopChanged)
  Q_PROPERTY(QStringList revealedPaths READ revealedPaths NOTIFY desktopChanged)
  // The web addresses handed to the desktop's browser (http and https links
  // are recorded instead of opened while a harness lives).
  Q_PROPERTY(QStringList openedLinks READ openedLinks NOTIFY desktopChanged)
  // An update manager of version 2.4.0 whose checks go to a closed port on
  // loopback (they fail at once and never reach a network).
  Q_PROPERTY(zelvo::UpdateManager* updateManager READ updateManager NOTIFY storeChanged)
  // Scans started and restarts of the network services asked for, since
  // the store was made (both counted when they are asked for).
  Q_PROPERTY(int scansStarted READ scansStarted)
  Q_PROPERTY(int networkRestarts READ networkRestarts)

 public:
  explicit StoreHarness(QObject* parent = nullptr);
  ~StoreHarness() override;

  ZelvoStore* store() const { return store_.get(); }
  QString saveDirectory() const;
  QStringList copiedTexts() const;
  QStringList openedPaths() const;
  QStringList revealedPaths() const;
  UpdateManager* updateManager() const { return updater_.get(); }
  QStringList openedLinks() const { return openedLinks_; }
  int scansStarted() const;
  int networkRestarts() const;

  // A fresh store: new preferences (quick save on, English, light theme), no
  // transfer, no history, started over the scripted engine.
  Q_INVOKABLE void reset();

  // ---- what senders do
  // A sender offers files named `names` of `sizes` bytes (ids "1", "2", ...).
  Q_INVOKABLE void offerFiles(const QString& sessionId, const QString& senderAlias,
                              const QStringList& names, const QList<double>& sizes);
  // A sender offers `files`: objects with fileName, size, fileType and, for a
  // text message, preview (the text); ids "1", "2", ...
  Q_INVOKABLE void offer(const QString& sessionId, const QString& senderAlias,
                         const QVariantList& files);
  // A sender offers one text message (id "1").
  Q_INVOKABLE void offerText(const QString& sessionId, const QString& senderAlias,
                             const QString& text);
  // The sender starts a file: the engine asks where it goes.
  Q_INVOKABLE void startFile(const QString& sessionId, const QString& fileId);
  Q_INVOKABLE void progress(const QString& sessionId, const QString& fileId, double bytes);
  // The file arrives whole: `content` is written where the store said, and
  // the engine reports success.
  Q_INVOKABLE void finishFile(const QString& sessionId, const QString& fileId,
                              const QString& content);
  Q_INVOKABLE void failFile(const QString& sessionId, const QString& fileId, const QString& error);
  Q_INVOKABLE void endSession(const QString& sessionId, const QString& reason);

  // ---- states a peer brings about
  // A send to `peerAlias` shown in `status`, its rows made from `rows`
  // (objects with fileName, fileType, totalBytes, transferredBytes, status as
  // a Zelvo.FileTransferStatus, error, savedPath, textContent; all optional).
  Q_INVOKABLE void showSend(const QString& peerAlias, zelvo::model::SessionStatus status,
                            const QVariantList& rows, double speedBytesPerSec,
                            const QString& errorMessage);
  // The nearby devices, by alias and host (fingerprints "fp-<alias>").
  Q_INVOKABLE void setDevices(const QStringList& aliases, const QStringList& hosts);
  Q_INVOKABLE void setToastDuration(int milliseconds);
  // A send refused for the want of a PIN: the prompt for the device of
  // `alias` at `host`; `invalidPreviousPin` when the refused send had one.
  Q_INVOKABLE void showPinPrompt(const QString& alias, const QString& host, bool invalidPreviousPin);
  // The send selection: objects with fileName, size, fileType and, for a
  // text, textContent or text (ids "item-1", "item-2", ...). Files are not read.
  Q_INVOKABLE void setSelection(const QVariantList& items);
  // `count` files named "<prefix><n>.jpg" of 4 KB each (a large selection).
  Q_INVOKABLE void setManySelected(int count, const QString& prefix);
  // The receive history, newest first: objects with fileName, fileType,
  // size, senderAlias, savedPath, textContent (ids "h1", "h2", ...).
  Q_INVOKABLE void setHistory(const QVariantList& entries);
  // The installed applications as the loader lists them: objects with name,
  // bundleId, version, path, iconName.
  Q_INVOKABLE void setInstalledApps(const QVariantList& apps);
  Q_INVOKABLE void setLoadingApps(bool loading);

  // What the engine was asked: "start_server 1", ...; and what it was
  // answered: "file_upload S 1 /path", "prepare_upload S [\"1\"]", ...
  Q_INVOKABLE QStringList engineCalls() const;
  // The sends' prepare-upload requests, oldest first, as objects.
  Q_INVOKABLE QVariantList sendRequests() const;
  // The addresses probed by hand ("host:port"), oldest first.
  Q_INVOKABLE QStringList probedAddresses() const;
  // The configurations the server was started with, oldest first, as objects.
  Q_INVOKABLE QVariantList serverConfigs() const;
  Q_INVOKABLE QStringList engineAnswers() const;

  // ---- the window and its pages
  // The machine's local addresses (what the store reads at every scan).
  Q_INVOKABLE void setLocalIps(const QStringList& ips);
  // The server as its last start left it: running on `port`, or stopped
  // with `error` ("" for none).
  Q_INVOKABLE void setServer(bool running, int port, const QString& error);
  // Discovery reports that multicast failed.
  Q_INVOKABLE void failMulticast();
  // A scan that runs (true) until it is let go (false).
  Q_INVOKABLE void holdScan(bool scanning);
  // The nearby devices as discovery keeps them (every scan reads them again):
  // objects with alias, host (none: no channel), port, https, deviceModel,
  // deviceType; fingerprints "fp-<alias>".
  Q_INVOKABLE void setDeviceRecords(const QVariantList& devices);
  // The settings as stored in the preferences (enums as their texts).
  Q_INVOKABLE QVariantMap storedSettings() const;
  // A file of the harness's own folder holding `content`; its file URL.
  Q_INVOKABLE QUrl makeFile(const QString& name, const QString& content);

 public slots:
  // QDesktopServices' handler of http and https links.
  void recordLink(const QUrl& url);

 signals:
  void storeChanged();
  void desktopChanged();

 private:
  void fire(const std::string& json);
  void settle();
  std::optional<QString> answeredPath(const QString& sessionId, const QString& fileId) const;

  std::unique_ptr<ScriptedEngine> engine_;
  // Engines of earlier stores: a send pipeline of a store that is gone may
  // still end with a call (its own thread is detached), so they stay alive
  // as long as the harness.
  std::vector<std::unique_ptr<ScriptedEngine>> retired_;
  std::unique_ptr<QTemporaryDir> folder_;
  std::unique_ptr<RecordingDesktop> desktop_;
  std::unique_ptr<ZelvoStore> store_;
  std::shared_ptr<AppPreferences> preferences_;
  std::shared_ptr<QStringList> localIps_;
  std::unique_ptr<QSettings> updaterSettings_;
  std::unique_ptr<UpdateManager> updater_;
  QStringList openedLinks_;
  // The file records of each session's offer, by file id, as JSON texts.
  QHash<QString, QHash<QString, QByteArray>> offers_;
};

// Makes `storeHarness` available to the engine's QML.
void addStoreHarness(QQmlEngine& engine);

}  // namespace zelvo::testing
