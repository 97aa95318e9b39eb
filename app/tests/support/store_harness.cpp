#include "store_harness.hpp"

#include "settings/app_preferences.h"
#include "platform/desktop.h"
#include "platform/key_store.h"
#include "platform/user_defaults.h"
#include "store_model_testers.hpp"
#include "store_testing.hpp"
#include "transfers/transfer_rows.hpp"
#include "UpdateManager.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QThread>

#include <nlohmann/json.hpp>

namespace zelvo::testing {

using nlohmann::json;

class RecordingDesktop : public platform::Desktop {
 public:
  explicit RecordingDesktop(StoreHarness& harness) : harness_(harness) {}
  bool openFile(const QString& path) override {
    opened.append(path);
    emit harness_.desktopChanged();
    return true;
  }
  bool revealFile(const QString& path) override {
    revealed.append(path);
    emit harness_.desktopChanged();
    return true;
  }
  void copyText(const QString& text) override {
    copied.append(text);
    emit harness_.desktopChanged();
  }
  QStringList opened, revealed, copied;

 private:
  StoreHarness& harness_;
};

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

StoreHarness::StoreHarness(QObject* parent) : QObject(parent) {
  for (const char* scheme : {"http", "https"})
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "recordLink");
  reset();
}

void StoreHarness::recordLink(const QUrl& url) {
  openedLinks_.append(url.toString());
  emit desktopChanged();
}

StoreHarness::~StoreHarness() {
  for (const char* scheme : {"http", "https"})
    QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  if (store_) store_->shutdown();
  store_.reset();
  updater_.reset();
}

QString StoreHarness::saveDirectory() const { return folder_ ? folder_->filePath("received") : QString(); }
QStringList StoreHarness::copiedTexts() const { return desktop_ ? desktop_->copied : QStringList(); }
QStringList StoreHarness::openedPaths() const { return desktop_ ? desktop_->opened : QStringList(); }
QStringList StoreHarness::revealedPaths() const { return desktop_ ? desktop_->revealed : QStringList(); }

void StoreHarness::reset() {
  if (store_) {
    store_->shutdown();
    store_.reset();
  }
  updater_.reset();
  openedLinks_.clear();
  offers_.clear();
  if (engine_) retired_.push_back(std::move(engine_));
  engine_ = std::make_unique<ScriptedEngine>();
  folder_ = std::make_unique<QTemporaryDir>();
  desktop_ = std::make_unique<RecordingDesktop>(*this);

  auto defaults = std::make_shared<platform::UserDefaults>(folder_->filePath("settings.cbor"));
  auto keys = std::make_shared<platform::KeyFile>(folder_->filePath("key/device-key.pem"));
  auto preferences = std::make_shared<AppPreferences>(
      defaults, keys, nullptr,
      [] { return ZelvoBridge::takeText(ZelvoBridge::engine().generate_security_context()); });
  AppSettings settings = preferences->loadSettings();
  settings.alias = QStringLiteral("Ana's Laptop");
  settings.port = 47000;
  settings.language = AppLanguage::en;
  settings.themeMode = ThemeModeSetting::light;
  settings.saveDirectoryPath = saveDirectory();
  preferences->saveSettings(settings);
  preferences_ = preferences;
  localIps_ = std::make_shared<QStringList>(QStringList{QStringLiteral("192.168.1.20")});

  ZelvoStoreEnvironment environment;
  environment.preferences = preferences;
  environment.localAddresses = [ips = localIps_] { return *ips; };
  environment.discoveryWhitelist = QStringList{QStringLiteral("127.0.0.1")};
  environment.followSystemColorScheme = false;
  environment.desktop = desktop_.get();
  environment.engine = &engine_->functions();
  store_ = std::make_unique<ZelvoStore>(std::move(environment));
  // The views' tests drive the store's lists as a person would: each change
  // they bring about is checked against the list model contract too.
  testStoreModels(*store_);
  // The start-up restart and its scan run on the store's queue and hold it;
  // a test's own probe or restart would queue behind them. Wait for both, by
  // the clock: a count of event-loop turns runs out at once on a loaded
  // machine, since a turn with nothing to do returns immediately.
  QDeadlineTimer deadline(std::chrono::seconds(120));
  while (!(store_->discoveryHandle() > 0 && !store_->isScanning()) && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  // Checks go to the discard port on loopback, which nothing serves.
  updaterSettings_ =
      std::make_unique<QSettings>(folder_->filePath("updates.ini"), QSettings::IniFormat);
  updaterSettings_->setValue(QString::fromLatin1(UpdateManager::kSitesKey),
                             QStringLiteral("https://127.0.0.1:9/"));
  updater_ = std::make_unique<UpdateManager>(updaterSettings_.get(), QStringLiteral("2.4.0"));
  emit storeChanged();
  emit desktopChanged();
}

void StoreHarness::settle() {
  QCoreApplication::sendPostedEvents(store_.get(), QEvent::MetaCall);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  // A received text is read on the Compute lane and published when the
  // lane's result is back on this thread.
  store_->context().lanes().pool(WorkLanes::Lane::Compute).waitForDone();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::FutureCallOut);
}

void StoreHarness::fire(const std::string& text) {
  engine_->fire(engine_->lastServer(), text);
  settle();
}

void StoreHarness::offerFiles(const QString& sessionId, const QString& senderAlias,
                              const QStringList& names, const QList<double>& sizes) {
  QVariantList files;
  for (qsizetype i = 0; i < names.size(); ++i) {
    files.append(QVariantMap{{QStringLiteral("fileName"), names[i]},
                             {QStringLiteral("size"), i < sizes.size() ? sizes[i] : 0.0}});
  }
  offer(sessionId, senderAlias, files);
}

void StoreHarness::offer(const QString& sessionId, const QString& senderAlias,
                         const QVariantList& files) {
  json records = json::object();
  auto& offered = offers_[sessionId];
  int serial = 0;
  for (const QVariant& value : files) {
    const QVariantMap fields = value.toMap();
    const std::string id = std::to_string(++serial);
    json record = {{"id", id},
                   {"fileName", utf8(fields.value(QStringLiteral("fileName")).toString())},
                   {"size", static_cast<std::int64_t>(fields.value(QStringLiteral("size")).toDouble())},
                   {"fileType", utf8(fields.value(QStringLiteral("fileType"), QStringLiteral("other")).toString())}};
    const QVariant preview = fields.value(QStringLiteral("preview"));
    if (preview.isValid() && !preview.isNull()) record["preview"] = utf8(preview.toString());
    records[id] = record;
    offered.insert(QString::fromStdString(id), QByteArray::fromStdString(record.dump()));
  }
  fire(json{{"type", "prepareUpload"}, {"sessionId", utf8(sessionId)}, {"ip", "192.168.1.42"},
            {"alias", utf8(senderAlias)}, {"deviceType", "DESKTOP"}, {"fingerprint", "SENDER"},
            {"senderFingerprint", nullptr}, {"files", records}}
           .dump());
}

void StoreHarness::offerText(const QString& sessionId, const QString& senderAlias,
                             const QString& text) {
  offer(sessionId, senderAlias,
        {QVariantMap{{QStringLiteral("fileName"), text.left(42)},
                     {QStringLiteral("size"), double(text.toUtf8().size())},
                     {QStringLiteral("fileType"), QStringLiteral("text")},
                     {QStringLiteral("preview"), text}}});
}

void StoreHarness::startFile(const QString& sessionId, const QString& fileId) {
  const QByteArray record = offers_.value(sessionId).value(fileId, QByteArrayLiteral("{}"));
  fire(json{{"type", "fileUpload"}, {"sessionId", utf8(sessionId)}, {"fileId", utf8(fileId)},
            {"file", json::parse(record.toStdString(), nullptr, false)}}
           .dump());
}

void StoreHarness::progress(const QString& sessionId, const QString& fileId, double bytes) {
  fire(json{{"type", "receiveProgress"}, {"sessionId", utf8(sessionId)}, {"fileId", utf8(fileId)},
            {"bytes", static_cast<std::int64_t>(bytes)}}
           .dump());
}

std::optional<QString> StoreHarness::answeredPath(const QString& sessionId,
                                                  const QString& fileId) const {
  std::optional<QString> path;
  for (const auto& answer : engine_->answers()) {
    if (answer.kind == "file_upload" && answer.sessionId == utf8(sessionId) &&
        answer.fileId == utf8(fileId) && answer.value) {
      path = QString::fromStdString(*answer.value);
    }
  }
  return path;
}

void StoreHarness::finishFile(const QString& sessionId, const QString& fileId,
                              const QString& content) {
  if (const auto path = answeredPath(sessionId, fileId)) {
    QFile file(*path);
    if (file.open(QIODevice::WriteOnly)) file.write(content.toUtf8());
  }
  fire(json{{"type", "receiveFileResult"}, {"sessionId", utf8(sessionId)},
            {"fileId", utf8(fileId)}, {"success", true}, {"error", nullptr}}
           .dump());
}

void StoreHarness::failFile(const QString& sessionId, const QString& fileId, const QString& error) {
  fire(json{{"type", "receiveFileResult"}, {"sessionId", utf8(sessionId)},
            {"fileId", utf8(fileId)}, {"success", false}, {"error", utf8(error)}}
           .dump());
}

void StoreHarness::endSession(const QString& sessionId, const QString& reason) {
  fire(json{{"type", "sessionEnd"}, {"sessionId", utf8(sessionId)}, {"reason", utf8(reason)}}.dump());
}

void StoreHarness::showSend(const QString& peerAlias, SessionStatus status, const QVariantList& rows,
                            double speedBytesPerSec, const QString& errorMessage) {
  ActiveTransferState transfer;
  transfer.sessionId = QStringLiteral("send-1");
  transfer.isReceiving = false;
  transfer.peerAlias = peerAlias;
  transfer.peerHost = QStringLiteral("192.168.1.42");
  transfer.peerDeviceType = QStringLiteral("DESKTOP");
  transfer.status = status;
  transfer.speedBytesPerSec = static_cast<qint64>(speedBytesPerSec);
  if (!errorMessage.isEmpty()) transfer.errorMessage = errorMessage;
  int serial = 0;
  for (const QVariant& value : rows) {
    const QVariantMap fields = value.toMap();
    TransferFileProgress row;
    row.fileId = QStringLiteral("file-%1").arg(++serial);
    row.fileName = fields.value(QStringLiteral("fileName"), QStringLiteral("file.bin")).toString();
    row.fileType = fields.value(QStringLiteral("fileType"), QStringLiteral("other")).toString();
    row.totalBytes = fields.value(QStringLiteral("totalBytes")).toLongLong();
    row.transferredBytes = fields.value(QStringLiteral("transferredBytes")).toLongLong();
    row.status = static_cast<FileTransferStatus>(fields.value(QStringLiteral("status")).toInt());
    for (const auto& [key, field] : {std::pair{"error", &row.error},
                                     std::pair{"savedPath", &row.savedPath},
                                     std::pair{"textContent", &row.textContent}}) {
      const QVariant given = fields.value(QLatin1String(key));
      if (given.isValid() && !given.isNull()) *field = given.toString();
    }
    transfer.files.append(row);
  }
  transfer.startTimeMs = 1;
  if (transfer::isFinal(status)) transfer.endTimeMs = 2;
  ZelvoStoreTesting::showTransfer(*store_, transfer);
}

void StoreHarness::setDevices(const QStringList& aliases, const QStringList& hosts) {
  QVariantList records;
  for (qsizetype i = 0; i < aliases.size(); ++i) {
    QVariantMap record{{QStringLiteral("alias"), aliases[i]},
                       {QStringLiteral("deviceType"), QStringLiteral("DESKTOP")}};
    if (i < hosts.size()) record.insert(QStringLiteral("host"), hosts[i]);
    records.append(record);
  }
  setDeviceRecords(records);
}

void StoreHarness::setToastDuration(int milliseconds) { store_->setToastDuration(milliseconds); }

namespace {

std::optional<QString> optionalText(const QVariantMap& fields, const char* key) {
  const QVariant given = fields.value(QLatin1String(key));
  if (!given.isValid() || given.isNull()) return std::nullopt;
  return given.toString();
}

}  // namespace

void StoreHarness::showPinPrompt(const QString& alias, const QString& host, bool invalidPreviousPin) {
  PeerDevice device;
  device.alias = alias;
  device.version = QStringLiteral("2.1");
  device.deviceType = QStringLiteral("DESKTOP");
  device.fingerprint = QStringLiteral("fp-") + alias;
  device.channels.append(DeviceChannelInfo{host, 3333, ProtocolMode::http, "untested"});
  ZelvoStoreTesting::showPinPrompt(*store_, PinPromptState{device, invalidPreviousPin});
}

void StoreHarness::setSelection(const QVariantList& items) {
  QList<SelectedSendItem> selection;
  int serial = 0;
  for (const QVariant& value : items) {
    const QVariantMap fields = value.toMap();
    SelectedSendItem item;
    item.id = QStringLiteral("item-%1").arg(++serial);
    item.fileName = fields.value(QStringLiteral("fileName")).toString();
    item.size = static_cast<qint64>(fields.value(QStringLiteral("size")).toDouble());
    item.fileType = fields.value(QStringLiteral("fileType"), QStringLiteral("other")).toString();
    item.textContent = optionalText(fields, "textContent");
    if (!item.textContent) item.textContent = optionalText(fields, "text");
    if (item.textContent) item.fileType = QStringLiteral("text");
    item.mimeType = item.textContent ? QStringLiteral("text/plain")
                                     : QStringLiteral("application/octet-stream");
    if (!item.textContent) item.filePath = folder_->filePath(QStringLiteral("selected/") + item.fileName);
    selection.append(item);
  }
  ZelvoStoreTesting::setSelectedItems(*store_, selection);
}

void StoreHarness::setManySelected(int count, const QString& prefix) {
  QList<SelectedSendItem> selection;
  selection.reserve(count);
  for (int i = 1; i <= count; ++i) {
    SelectedSendItem item;
    item.id = QStringLiteral("item-%1").arg(i);
    item.fileName = prefix + QString::number(i) + QStringLiteral(".jpg");
    item.size = 4096;
    item.fileType = QStringLiteral("image");
    item.mimeType = QStringLiteral("image/jpeg");
    item.filePath = folder_->filePath(item.fileName);
    selection.append(item);
  }
  ZelvoStoreTesting::setSelectedItems(*store_, selection);
}

void StoreHarness::setHistory(const QVariantList& entries) {
  QList<ReceiveHistoryEntry> history;
  int serial = 0;
  for (const QVariant& value : entries) {
    const QVariantMap fields = value.toMap();
    ReceiveHistoryEntry entry;
    entry.id = QStringLiteral("h%1").arg(++serial);
    entry.fileName = fields.value(QStringLiteral("fileName")).toString();
    entry.fileType = fields.value(QStringLiteral("fileType"), QStringLiteral("other")).toString();
    entry.size = static_cast<qint64>(fields.value(QStringLiteral("size")).toDouble());
    entry.senderAlias = fields.value(QStringLiteral("senderAlias"), QStringLiteral("Kitchen Mac")).toString();
    entry.timestampMs = 1'700'000'000'000 - serial * 60'000;
    entry.savedPath = optionalText(fields, "savedPath");
    entry.textContent = optionalText(fields, "textContent");
    history.append(entry);
  }
  ZelvoStoreTesting::setHistory(*store_, history);
}

void StoreHarness::setInstalledApps(const QVariantList& apps) {
  QList<MacAppItem> list;
  for (const QVariant& value : apps) {
    const QVariantMap fields = value.toMap();
    list.append({fields.value(QStringLiteral("name")).toString(),
                 fields.value(QStringLiteral("bundleId")).toString(),
                 fields.value(QStringLiteral("version")).toString(),
                 fields.value(QStringLiteral("path")).toString(),
                 fields.value(QStringLiteral("iconName")).toString()});
  }
  ZelvoStoreTesting::setInstalledApps(*store_, list);
}

void StoreHarness::setLoadingApps(bool loading) { store_->selection()->setLoadingApps(loading); }

QStringList StoreHarness::engineCalls() const {
  QStringList calls;
  for (const auto& call : engine_->calls()) calls.append(QString::fromStdString(call));
  return calls;
}

QVariantList StoreHarness::sendRequests() const {
  QVariantList requests;
  std::lock_guard lock(engine_->mutex);
  for (const std::string& request : engine_->prepareUploadRequests) {
    requests.append(QJsonDocument::fromJson(QByteArray::fromStdString(request)).object().toVariantMap());
  }
  return requests;
}

QStringList StoreHarness::probedAddresses() const {
  QStringList addresses;
  for (const auto& probe : engine_->probes()) {
    addresses.append(QString::fromStdString(probe.host) + QLatin1Char(':') + QString::number(probe.port));
  }
  return addresses;
}

QVariantList StoreHarness::serverConfigs() const {
  QVariantList configs;
  std::lock_guard lock(engine_->mutex);
  for (const QJsonObject& config : engine_->serverConfigs) configs.append(config.toVariantMap());
  return configs;
}

QStringList StoreHarness::engineAnswers() const {
  QStringList answers;
  for (const auto& answer : engine_->answers()) {
    QString line = QString::fromStdString(answer.kind + " " + answer.sessionId);
    if (!answer.fileId.empty()) line += QLatin1Char(' ') + QString::fromStdString(answer.fileId);
    line += QLatin1Char(' ') + (answer.value ? QString::fromStdString(*answer.value) : QStringLiteral("-"));
    answers.append(line);
  }
  return answers;
}

int StoreHarness::scansStarted() const {
  return store_ ? int(ZelvoStoreTesting::scanGeneration(*store_)) : 0;
}

int StoreHarness::networkRestarts() const {
  return store_ ? int(ZelvoStoreTesting::networkGeneration(*store_)) : 0;
}

void StoreHarness::setLocalIps(const QStringList& ips) {
  *localIps_ = ips;
  ZelvoStoreTesting::setLocalIps(*store_, ips);
}

void StoreHarness::setServer(bool running, int port, const QString& error) {
  ZelvoStoreTesting::setServer(*store_, running, port,
                               error.isEmpty() ? std::nullopt : std::optional<QString>(error));
}

void StoreHarness::failMulticast() {
  engine_->fire(store_->discoveryHandle(), R"({"type":"multicastFailed","error":"no route"})");
  settle();
}

void StoreHarness::holdScan(bool scanning) { ZelvoStoreTesting::setScanning(*store_, scanning); }

void StoreHarness::setDeviceRecords(const QVariantList& devices) {
  json list = json::array();
  QList<PeerDevice> published;
  for (const QVariant& value : devices) {
    const QVariantMap fields = value.toMap();
    const QString alias = fields.value(QStringLiteral("alias")).toString();
    PeerDevice device;
    device.alias = alias;
    device.version = QStringLiteral("2.1");
    device.fingerprint = QStringLiteral("fp-") + alias;
    json record = {{"fingerprint", utf8(device.fingerprint)}, {"alias", utf8(alias)},
                   {"version", "2.1"}, {"channels", json::array()}};
    for (const auto& [key, field] : {std::pair{"deviceModel", &device.deviceModel},
                                     std::pair{"deviceType", &device.deviceType}}) {
      const QVariant given = fields.value(QLatin1String(key));
      if (given.isValid() && !given.isNull()) {
        *field = given.toString();
        record[key] = utf8(given.toString());
      }
    }
    const QVariant host = fields.value(QStringLiteral("host"));
    if (host.isValid() && !host.isNull()) {
      const bool https = fields.value(QStringLiteral("https")).toBool();
      const int port = fields.value(QStringLiteral("port"), 3333).toInt();
      device.channels.append(DeviceChannelInfo{host.toString(), port,
                                               https ? ProtocolMode::https : ProtocolMode::http,
                                               QStringLiteral("untested")});
      record["channels"].push_back(
          {{"host", utf8(host.toString())}, {"port", port}, {"protocol", https ? "HTTPS" : "HTTP"}});
    }
    list.push_back(record);
    published.append(device);
  }
  {
    std::lock_guard lock(engine_->mutex);
    engine_->devices = list.dump();
  }
  ZelvoStoreTesting::setNearbyDevices(*store_, published);
}

QUrl StoreHarness::makeFile(const QString& name, const QString& content) {
  const QString path = folder_->filePath(QStringLiteral("files/") + name);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(content.toUtf8());
  return QUrl::fromLocalFile(path);
}

QVariantMap StoreHarness::storedSettings() const {
  if (!preferences_) return {};
  // Settings are stored on the store's Disk lane: what was handed over is
  // read once it is written.
  if (store_) store_->context().lanes().pool(WorkLanes::Lane::Disk).waitForDone();
  const AppSettings stored = preferences_->loadSettings();
  return {
      {QStringLiteral("alias"), stored.alias},
      {QStringLiteral("port"), stored.port},
      {QStringLiteral("multicastGroup"), stored.multicastGroup},
      {QStringLiteral("useHttps"), stored.useHttps},
      {QStringLiteral("quickSave"), toText(stored.quickSave)},
      {QStringLiteral("receivePin"), stored.receivePin},
      {QStringLiteral("saveDirectoryPath"), stored.saveDirectoryPath
                                                ? QVariant(*stored.saveDirectoryPath)
                                                : QVariant::fromValue(nullptr)},
      {QStringLiteral("verifyChecksums"), stored.verifyChecksums},
      {QStringLiteral("themeMode"), toText(stored.themeMode)},
      {QStringLiteral("language"), toText(stored.language)},
      {QStringLiteral("useLiquidGlass"), stored.useLiquidGlass},
      {QStringLiteral("animations"), stored.animations},
      {QStringLiteral("sendMode"), toText(stored.sendMode)},
  };
}

void addStoreHarness(QQmlEngine& engine) {
  engine.rootContext()->setContextProperty(QStringLiteral("storeHarness"), new StoreHarness(&engine));
}

}  // namespace zelvo::testing
