// The application's shared vocabulary: the value records and enumerations that
// the store, the preferences, the file helpers, the texts and the views
// exchange. Plain values only; copying a record copies everything it holds.
#pragma once

#include <QHashFunctions>
#include <QObject>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>

namespace zelvo {

// ---------------------------------------------------------------------------
// Enumerations
//
// They live in a namespace of their own so that the views see them by name
// (registered in the QML module as `Zelvo`): `Zelvo.SessionStatus.finished`.
// Their members are scoped there, since several enumerations share member
// names (`off`, `system`, `finished`).

namespace model {
Q_NAMESPACE
Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")

enum class MainTab { receive, send, settings };
Q_ENUM_NS(MainTab)
enum class ThemeModeSetting { system, light, dark };
Q_ENUM_NS(ThemeModeSetting)
enum class AppLanguage { system, en, vi, zh, ja, ko, fr, de, es };
Q_ENUM_NS(AppLanguage)
enum class QuickSaveMode { off, favorites, on };
Q_ENUM_NS(QuickSaveMode)
enum class SendMode { single, multiple };
Q_ENUM_NS(SendMode)
enum class ProtocolMode { https, http };
Q_ENUM_NS(ProtocolMode)
enum class WebShareMode { off, download, upload };
Q_ENUM_NS(WebShareMode)
enum class WebShareContext { receiveFromWeb, sendViaWeb };
Q_ENUM_NS(WebShareContext)
enum class SessionStatus {
  waiting,
  transferring,
  finished,
  finishedWithErrors,
  declined,
  cancelled
};
Q_ENUM_NS(SessionStatus)
enum class FileTransferStatus { queued, transferring, finished, failed, skipped };
Q_ENUM_NS(FileTransferStatus)
// The colour scheme the views draw in: the theme setting, or for `system`
// the desktop's.
enum class ColorScheme { light, dark };
Q_ENUM_NS(ColorScheme)
}  // namespace model

using model::AppLanguage;
using model::ColorScheme;
using model::FileTransferStatus;
using model::MainTab;
using model::ProtocolMode;
using model::QuickSaveMode;
using model::SendMode;
using model::SessionStatus;
using model::ThemeModeSetting;
using model::WebShareContext;
using model::WebShareMode;

// Text values of the enumerations that have one. The *FromText functions
// compare the whole text exactly, letter case included, and give nullopt for
// anything else; the caller decides what an unknown text means.
QString toText(MainTab value);
QString toText(ThemeModeSetting value);
QString toText(AppLanguage value);
QString toText(QuickSaveMode value);
QString toText(SendMode value);
QString toText(ProtocolMode value);  // "HTTPS" / "HTTP"
QString toText(WebShareMode value);

std::optional<MainTab> mainTabFromText(const QString& text);
std::optional<ThemeModeSetting> themeModeFromText(const QString& text);
std::optional<AppLanguage> appLanguageFromText(const QString& text);
std::optional<QuickSaveMode> quickSaveModeFromText(const QString& text);
std::optional<SendMode> sendModeFromText(const QString& text);
std::optional<ProtocolMode> protocolModeFromText(const QString& text);
std::optional<WebShareMode> webShareModeFromText(const QString& text);

// Plain enumerations cross to the views by their case names.
QString caseName(SessionStatus value);
QString caseName(FileTransferStatus value);
QString caseName(WebShareContext value);  // "receiveFromWeb" / "sendViaWeb"
std::optional<SessionStatus> sessionStatusFromCaseName(const QString& text);
std::optional<FileTransferStatus> fileTransferStatusFromCaseName(const QString& text);
std::optional<WebShareContext> webShareContextFromCaseName(const QString& text);
// The identity of a web-share context: "receive" / "send".
QString id(WebShareContext value);

// Lists of all members, in declaration order (ProtocolMode has none).
inline constexpr std::array<MainTab, 3> allMainTabs{MainTab::receive, MainTab::send,
                                                    MainTab::settings};
inline constexpr std::array<ThemeModeSetting, 3> allThemeModes{
    ThemeModeSetting::system, ThemeModeSetting::light, ThemeModeSetting::dark};
inline constexpr std::array<AppLanguage, 9> allAppLanguages{
    AppLanguage::system, AppLanguage::en, AppLanguage::vi, AppLanguage::zh, AppLanguage::ja,
    AppLanguage::ko,     AppLanguage::fr, AppLanguage::de, AppLanguage::es};
inline constexpr std::array<QuickSaveMode, 3> allQuickSaveModes{
    QuickSaveMode::off, QuickSaveMode::favorites, QuickSaveMode::on};
inline constexpr std::array<SendMode, 2> allSendModes{SendMode::single, SendMode::multiple};
inline constexpr std::array<WebShareMode, 3> allWebShareModes{
    WebShareMode::off, WebShareMode::download, WebShareMode::upload};

// ---------------------------------------------------------------------------
// Records

struct AppSettings {
  QString alias;
  qint64 port = 3333;
  QString multicastGroup = QStringLiteral("224.0.0.167");
  bool useHttps = false;
  QuickSaveMode quickSave = QuickSaveMode::on;
  QString receivePin;
  std::optional<QString> saveDirectoryPath;
  bool verifyChecksums = true;
  ThemeModeSetting themeMode = ThemeModeSetting::system;
  AppLanguage language = AppLanguage::system;
  bool useLiquidGlass = true;
  bool animations = true;
  SendMode sendMode = SendMode::single;

  bool operator==(const AppSettings&) const = default;
};

struct DeviceChannelInfo {
  Q_GADGET
  Q_PROPERTY(QString host MEMBER host)
  Q_PROPERTY(qint64 port MEMBER port)
  Q_PROPERTY(zelvo::model::ProtocolMode protocolMode MEMBER protocolMode)

 public:
  QString host;
  qint64 port = 0;
  ProtocolMode protocolMode = ProtocolMode::https;
  QString outbound;  // "untested", "reachable", "failed" as the engine reports it

  bool operator==(const DeviceChannelInfo&) const = default;
};
size_t qHash(const DeviceChannelInfo& channel, size_t seed = 0) noexcept;

// A device of the peer list. The views get it whole (a row's `device`, the PIN
// prompt's `device`) and hand it back to the operations that act on it.
struct PeerDevice {
  Q_GADGET
  Q_PROPERTY(QString alias MEMBER alias)
  Q_PROPERTY(QString version MEMBER version)
  // Empty when the device gives none.
  Q_PROPERTY(QString deviceModel READ deviceModelText)
  Q_PROPERTY(QString deviceType READ deviceTypeText)
  Q_PROPERTY(QString fingerprint MEMBER fingerprint)
  Q_PROPERTY(bool download MEMBER download)
  Q_PROPERTY(bool verified MEMBER verified)
  Q_PROPERTY(bool confirmed MEMBER confirmed)
  Q_PROPERTY(QString visualId READ visualId)
  Q_PROPERTY(bool hasChannel READ hasChannel)
  // The first channel (the one sent to); an empty channel without one.
  Q_PROPERTY(zelvo::DeviceChannelInfo firstChannel READ firstChannel)

 public:
  QString alias;
  QString version;
  std::optional<QString> deviceModel;
  std::optional<QString> deviceType;
  QString fingerprint;
  bool download = false;
  bool verified = false;
  bool confirmed = false;
  QList<DeviceChannelInfo> channels;  // best first; the first is the one used

  const QString& id() const { return fingerprint; }
  // The short tag on the device's card: the last dot-separated piece of the
  // first channel's host, "?" when there is none.
  QString visualId() const;
  bool hasChannel() const { return !channels.isEmpty(); }
  DeviceChannelInfo firstChannel() const { return channels.isEmpty() ? DeviceChannelInfo{} : channels.first(); }
  QString deviceModelText() const { return deviceModel.value_or(QString()); }
  QString deviceTypeText() const { return deviceType.value_or(QString()); }

  bool operator==(const PeerDevice&) const = default;
};

struct FavoriteDevice {
  QString fingerprint;
  QString alias;
  QString host;
  qint64 port = 0;
  bool useHttps = false;

  const QString& id() const { return fingerprint; }
  bool operator==(const FavoriteDevice&) const = default;
  // Members in declaration order; optionals that hold none are left out.
  nlohmann::ordered_json toJson() const;
  static std::optional<FavoriteDevice> fromJson(const nlohmann::json& json);
};

struct SelectedSendItem {
  QString id;
  QString fileName;
  qint64 size = 0;
  QString fileType;
  QString mimeType;
  std::optional<QString> filePath;
  std::optional<QString> textContent;
  std::optional<QString> modifiedIso;
  bool isTemporaryCopy = false;

  bool operator==(const SelectedSendItem&) const = default;
};

struct TransferFileProgress {
  QString fileId;
  QString fileName;
  QString fileType;
  qint64 totalBytes = 0;
  qint64 transferredBytes = 0;
  FileTransferStatus status = FileTransferStatus::queued;
  std::optional<QString> error;
  std::optional<QString> savedPath;
  std::optional<QString> textContent;

  // A row that has not moved yet, for a file of a transfer that begins.
  static TransferFileProgress queued(QString id, QString name, QString type, qint64 size,
                                     std::optional<QString> text) {
    TransferFileProgress row;
    row.fileId = std::move(id);
    row.fileName = std::move(name);
    row.fileType = std::move(type);
    row.totalBytes = size;
    row.textContent = std::move(text);
    return row;
  }

  const QString& id() const { return fileId; }
  // What the row adds to its transfer's progress: nothing when skipped, its
  // total when finished, else what moved, capped at its total.
  qint64 progressBytes() const;
  bool operator==(const TransferFileProgress&) const = default;
};

struct ActiveTransferState {
  QString sessionId;
  bool isReceiving = false;
  QString peerAlias;
  QString peerHost;
  std::optional<QString> peerDeviceType;
  SessionStatus status = SessionStatus::waiting;
  QList<TransferFileProgress> files;
  qint64 startTimeMs = 0;
  std::optional<qint64> endTimeMs;
  std::optional<QString> errorMessage;
  qint64 speedBytesPerSec = 0;

  const QString& id() const { return sessionId; }
  // Progress of the whole transfer: the sum of the rows' progressBytes,
  // pinned to the 64-bit range (the sizes are the peer's word).
  qint64 transferredBytes() const;

  bool operator==(const ActiveTransferState&) const = default;
};

struct IncomingFileOffer {
  QString fileId;
  QString fileName;
  qint64 size = 0;
  QString fileType;
  std::optional<QString> sha256;
  std::optional<QString> preview;
  std::optional<QString> modified;
  bool selected = true;

  const QString& id() const { return fileId; }
  bool operator==(const IncomingFileOffer&) const = default;
};

struct IncomingRequestState {
  QString sessionId;
  QString senderAlias;
  QString senderIp;
  std::optional<QString> senderModel;
  std::optional<QString> senderDeviceType;
  std::optional<QString> senderFingerprint;
  QList<IncomingFileOffer> files;

  const QString& id() const { return sessionId; }
  bool operator==(const IncomingRequestState&) const = default;
};

struct PinPromptState {
  PeerDevice device;
  bool invalidPreviousPin = false;

  const QString& id() const { return device.fingerprint; }
  bool operator==(const PinPromptState&) const = default;
};

struct ReceiveHistoryEntry {
  QString id;
  QString fileName;
  QString fileType;
  qint64 size = 0;
  QString senderAlias;
  qint64 timestampMs = 0;
  std::optional<QString> savedPath;
  std::optional<QString> textContent;

  // The most of a received text the history keeps, in UTF-8 bytes: enough to
  // show and copy, while the settings file that holds the history stays
  // small whatever peers send.
  static constexpr qsizetype maxTextBytes = 64 * 1024;
  // The most of a name the history keeps (file name, file type, sender), in
  // UTF-8 bytes: each comes from the sender, and the history repeats it in
  // every entry.
  static constexpr qsizetype maxNameBytes = 1024;
  // A received text as the history keeps it: whole when it fits in
  // maxTextBytes; otherwise its longest beginning that fits together with
  // "…" after it, which marks the cut. A text cut once is not cut again.
  static QString historyText(const QString& text);
  // The same for a name, within maxNameBytes.
  static QString historyName(const QString& name);
  // This entry as the history keeps it: its text and names cut to their
  // bounds (entries stored before the bounds existed shrink when they are
  // read). The saved path is the file's own and stays whole.
  ReceiveHistoryEntry withHistoryText() const;

  bool operator==(const ReceiveHistoryEntry&) const = default;
  nlohmann::ordered_json toJson() const;
  static std::optional<ReceiveHistoryEntry> fromJson(const nlohmann::json& json);
};

// The device identity. The private key never goes to the views.
struct SecurityContext {
  QString privateKey;
  QString publicKey;
  QString certificate;
  QString fingerprint;

  bool operator==(const SecurityContext&) const = default;
  nlohmann::ordered_json toJson() const;
  static std::optional<SecurityContext> fromJson(const nlohmann::json& json);
};

struct MacAppItem {
  QString name;
  QString bundleId;
  QString version;
  QString path;
  // The icon the desktop names for it: an icon theme name or an absolute
  // path; "" when it names none.
  QString iconName;

  const QString& id() const { return path; }
  bool operator==(const MacAppItem&) const = default;
};

// ---------------------------------------------------------------------------
// Stored lists: the UTF-8 bytes of a JSON array of records. Decoding gives
// nullopt when the bytes are not a JSON array or any element is unreadable.

QByteArray encodeFavorites(const QList<FavoriteDevice>& favorites);
std::optional<QList<FavoriteDevice>> decodeFavorites(const QByteArray& data);
QByteArray encodeHistory(const QList<ReceiveHistoryEntry>& history);
std::optional<QList<ReceiveHistoryEntry>> decodeHistory(const QByteArray& data);

}  // namespace zelvo

template <>
struct std::hash<zelvo::DeviceChannelInfo> {
  size_t operator()(const zelvo::DeviceChannelInfo& channel) const noexcept {
    return zelvo::qHash(channel);
  }
};
