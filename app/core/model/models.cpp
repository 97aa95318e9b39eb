/*
 * Turns the model's enumerations and records into text and JSON and back, and derives a few
 * display and progress values from them. Enumerations go through constant tables that are searched
 * in both directions, so writing and reading cannot drift apart. For a stored list, encodeList
 * calls toJson on each record, and decodeList hands each array element to fromJson. The fromJson
 * functions read all their fields through a JsonReader, which remembers a failure, and only then
 * ask ok() whether the record counts. History entries also have their names adjusted on reading
 * and can be shortened to byte limits.
 */
#include "model/models.h"

#include "receiving/received_name.hpp"
#include "model/view_rules.hpp"

#include <limits>
#include <utility>

namespace zelvo {

namespace {

// One table per text-valued enumeration; the position in the table is the
// member's declaration order.
template <typename E, size_t N>
using TextTable = std::array<std::pair<E, const char*>, N>;

// The row count is part of the type and must equal the number of rows written. A spare slot would
// be zero-filled with a null text, and memberOf would then match it against an empty string.
constexpr TextTable<MainTab, 3> kMainTabTexts{
    {{MainTab::receive, "receive"}, {MainTab::send, "send"}, {MainTab::settings, "settings"}}};
constexpr TextTable<ThemeModeSetting, 3> kThemeTexts{{{ThemeModeSetting::system, "system"},
                                                      {ThemeModeSetting::light, "light"},
                                                      {ThemeModeSetting::dark, "dark"}}};
constexpr TextTable<AppLanguage, 9> kLanguageTexts{{{AppLanguage::system, "system"},
                                                    {AppLanguage::en, "en"},
                                                    {AppLanguage::vi, "vi"},
                                                    {AppLanguage::zh, "zh"},
                                                    {AppLanguage::ja, "ja"},
                                                    {AppLanguage::ko, "ko"},
                                                    {AppLanguage::fr, "fr"},
                                                    {AppLanguage::de, "de"},
                                                    {AppLanguage::es, "es"}}};
constexpr TextTable<QuickSaveMode, 3> kQuickSaveTexts{{{QuickSaveMode::off, "off"},
                                                       {QuickSaveMode::favorites, "favorites"},
                                                       {QuickSaveMode::on, "on"}}};
constexpr TextTable<SendMode, 2> kSendModeTexts{
    {{SendMode::single, "single"}, {SendMode::multiple, "multiple"}}};
// These texts are upper case, unlike the other tables. The lookup is case-sensitive, so "HTTPS" is
// found and "https" is not.
constexpr TextTable<ProtocolMode, 2> kProtocolTexts{
    {{ProtocolMode::https, "HTTPS"}, {ProtocolMode::http, "HTTP"}}};
constexpr TextTable<WebShareMode, 3> kWebShareTexts{{{WebShareMode::off, "off"},
                                                     {WebShareMode::download, "download"},
                                                     {WebShareMode::upload, "upload"}}};
// The status and context names below repeat the member identifiers and serve caseName and its
// inverses. Renaming a text breaks reading back any value saved under the old one.
constexpr TextTable<SessionStatus, 6> kSessionStatusNames{
    {{SessionStatus::waiting, "waiting"},
     {SessionStatus::transferring, "transferring"},
     {SessionStatus::finished, "finished"},
     {SessionStatus::finishedWithErrors, "finishedWithErrors"},
     {SessionStatus::declined, "declined"},
     {SessionStatus::cancelled, "cancelled"}}};
constexpr TextTable<FileTransferStatus, 5> kFileStatusNames{
    {{FileTransferStatus::queued, "queued"},
     {FileTransferStatus::transferring, "transferring"},
     {FileTransferStatus::finished, "finished"},
     {FileTransferStatus::failed, "failed"},
     {FileTransferStatus::skipped, "skipped"}}};
constexpr TextTable<WebShareContext, 2> kWebShareContextNames{
    {{WebShareContext::receiveFromWeb, "receiveFromWeb"},
     {WebShareContext::sendViaWeb, "sendViaWeb"}}};

// Searches by member, not by position, so the order of rows does not affect the result. A value
// without a row gives a null string, which memberOf cannot turn back into a member.
template <typename E, size_t N>
QString textOf(const TextTable<E, N>& table, E value) {
  for (const auto& [member, text] : table) {
    if (member == value) return QString::fromLatin1(text);
  }
  return {};
}

// The inverse of textOf. The comparison is exact, with no trimming or case folding, and an unknown
// text gives nullopt rather than a default member, so the caller decides on the fallback.
template <typename E, size_t N>
std::optional<E> memberOf(const TextTable<E, N>& table, const QString& text) {
  for (const auto& [member, memberText] : table) {
    if (text == QLatin1String(memberText)) return member;
  }
  return std::nullopt;
}

// Reads a stored record: required members must be present with their JSON
// type, optional ones may be missing or null; unknown keys are ignored.
class JsonReader {
 public:
  // Only a reference to the JSON is kept, so the value must outlive the reader. Anything but an
  // object starts the reader in the failed state, and every later read then yields an empty value.
  explicit JsonReader(const nlohmann::json& json) : json_(json), ok_(json.is_object()) {}

  // Meaningful only after the last read: a failure is never reset, and until this is asked the
  // values returned may be mere placeholders.
  bool ok() const { return ok_; }

  // Missing, null and non-string values all fail the record; an empty string is a valid value.
  QString text(const char* key) {
    const auto* value = find(key);
    if (!value || !value->is_string()) return fail<QString>();
    return QString::fromStdString(value->get_ref<const std::string&>());
  }

  // Absence and null give nullopt without failing the record. A value of another type still fails
  // it, so a number under an optional text key rejects the whole record.
  std::optional<QString> optionalText(const char* key) {
    const auto* value = find(key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) return fail<std::optional<QString>>();
    return QString::fromStdString(value->get_ref<const std::string&>());
  }

  qint64 integer(const char* key) {
    const auto* value = find(key);
    if (!value) return fail<qint64>();
    // The unsigned test has to come first, because the library also reports unsigned numbers as
    // integers. Without the range check 9223372036854775808 would wrap to a negative size;
    // 9223372036854775807 is still accepted. Negative numbers such as -1 take the signed branch
    // below, and a fraction such as 5.0 fails.
    if (value->is_number_unsigned()) {
      const auto number = value->get<std::uint64_t>();
      if (number > std::uint64_t(std::numeric_limits<qint64>::max())) return fail<qint64>();
      return qint64(number);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return fail<qint64>();
  }

  bool flag(const char* key) {
    const auto* value = find(key);
    if (!value || !value->is_boolean()) return fail<bool>();
    return value->get<bool>();
  }

 private:
  const nlohmann::json* find(const char* key) const {
    // After the first failure no key is looked up any more. This also keeps find from being called
    // on a value that is not an object.
    if (!ok_) return nullptr;
    auto it = json_.find(key);
    return it == json_.end() ? nullptr : &*it;
  }

  // Marks the record as failed and returns a value-initialised T (0, false, an empty string or
  // nullopt), so that the caller can go on reading without a check after each field.
  template <typename T>
  T fail() {
    ok_ = false;
    return T{};
  }

  const nlohmann::json& json_;
  bool ok_;
};

std::string utf8(const QString& text) {
  return text.toStdString();
}

// An unset value leaves its key out, while a set but empty one is written as "". optionalText
// relies on that difference to restore the same state.
void putOptional(nlohmann::ordered_json& json, const char* key,
                 const std::optional<QString>& value) {
  if (value) json[key] = utf8(*value);
}

// Records are written in list order, and ordered_json keeps the keys in the order toJson adds
// them. The output is compact, and an empty list becomes "[]".
template <typename Record>
QByteArray encodeList(const QList<Record>& records) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& record : records) array.push_back(record.toJson());
  // Replacement instead of an exception for text that is not valid UTF-8, so
  // a stray byte never costs the user the whole list.
  return QByteArray::fromStdString(
      array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

template <typename Record>
std::optional<QList<Record>> decodeList(const QByteArray& data) {
  // The last argument turns parse exceptions off; malformed input, including no bytes at all,
  // comes back as a discarded value instead.
  const auto json = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
  if (json.is_discarded() || !json.is_array()) return std::nullopt;
  QList<Record> records;
  records.reserve(qsizetype(json.size()));
  for (const auto& element : json) {
    auto record = Record::fromJson(element);
    // All or nothing: one unreadable record rejects the list, so a caller never mistakes a partial
    // list for the complete one.
    if (!record) return std::nullopt;
    records.append(std::move(*record));
  }
  return records;
}

}  // namespace

// ---------------------------------------------------------------------------
// Enumerations

QString toText(MainTab value) {
  return textOf(kMainTabTexts, value);
}
QString toText(ThemeModeSetting value) {
  return textOf(kThemeTexts, value);
}
QString toText(AppLanguage value) {
  return textOf(kLanguageTexts, value);
}
QString toText(QuickSaveMode value) {
  return textOf(kQuickSaveTexts, value);
}
QString toText(SendMode value) {
  return textOf(kSendModeTexts, value);
}
QString toText(ProtocolMode value) {
  return textOf(kProtocolTexts, value);
}
QString toText(WebShareMode value) {
  return textOf(kWebShareTexts, value);
}

std::optional<MainTab> mainTabFromText(const QString& text) {
  return memberOf(kMainTabTexts, text);
}
std::optional<ThemeModeSetting> themeModeFromText(const QString& text) {
  return memberOf(kThemeTexts, text);
}
std::optional<AppLanguage> appLanguageFromText(const QString& text) {
  return memberOf(kLanguageTexts, text);
}
std::optional<QuickSaveMode> quickSaveModeFromText(const QString& text) {
  return memberOf(kQuickSaveTexts, text);
}
std::optional<SendMode> sendModeFromText(const QString& text) {
  return memberOf(kSendModeTexts, text);
}
std::optional<ProtocolMode> protocolModeFromText(const QString& text) {
  return memberOf(kProtocolTexts, text);
}
std::optional<WebShareMode> webShareModeFromText(const QString& text) {
  return memberOf(kWebShareTexts, text);
}

QString caseName(SessionStatus value) {
  return textOf(kSessionStatusNames, value);
}
QString caseName(FileTransferStatus value) {
  return textOf(kFileStatusNames, value);
}
QString caseName(WebShareContext value) {
  return textOf(kWebShareContextNames, value);
}
std::optional<SessionStatus> sessionStatusFromCaseName(const QString& text) {
  return memberOf(kSessionStatusNames, text);
}
std::optional<FileTransferStatus> fileTransferStatusFromCaseName(const QString& text) {
  return memberOf(kFileStatusNames, text);
}
std::optional<WebShareContext> webShareContextFromCaseName(const QString& text) {
  return memberOf(kWebShareContextNames, text);
}

// A shorter form than caseName: receiveFromWeb gives "receive" here but "receiveFromWeb" there.
// The two are not interchangeable, and webShareContextFromCaseName does not accept this one.
QString id(WebShareContext value) {
  return value == WebShareContext::receiveFromWeb ? QStringLiteral("receive")
                                                  : QStringLiteral("send");
}

// ---------------------------------------------------------------------------
// AppSettings

// ---------------------------------------------------------------------------
// DeviceChannelInfo and PeerDevice

size_t qHash(const DeviceChannelInfo& channel, size_t seed) noexcept {
  // Equal channels must hash equally, so a field that equality ignores must not be mixed in here.
  return qHashMulti(seed, channel.host, channel.port, int(channel.protocolMode), channel.outbound);
}

QString PeerDevice::visualId() const {
  if (channels.isEmpty()) return QStringLiteral("?");
  const auto pieces = channels.first().host.split(QLatin1Char('.'), Qt::SkipEmptyParts);
  if (pieces.isEmpty()) return QStringLiteral("?");
  return pieces.last();
}

// ---------------------------------------------------------------------------
// FavoriteDevice

nlohmann::ordered_json FavoriteDevice::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["fingerprint"] = utf8(fingerprint);
  json["alias"] = utf8(alias);
  json["host"] = utf8(host);
  json["port"] = port;
  json["useHttps"] = useHttps;
  return json;
}

// All five members are required. The fields are filled before the check, so a half-read favourite
// exists only locally and is dropped when any read failed.
std::optional<FavoriteDevice> FavoriteDevice::fromJson(const nlohmann::json& json) {
  JsonReader r(json);
  FavoriteDevice f;
  f.fingerprint = r.text("fingerprint");
  f.alias = r.text("alias");
  f.host = r.text("host");
  f.port = r.integer("port");
  f.useHttps = r.flag("useHttps");
  if (!r.ok()) return std::nullopt;
  return f;
}

// ---------------------------------------------------------------------------
// SelectedSendItem

// ---------------------------------------------------------------------------
// Transfers

qint64 TransferFileProgress::progressBytes() const {
  // The status outranks the byte counter. With a total of 100, a finished file counts 100 even if
  // its counter stopped at 97, and a skipped one counts 0 whatever had arrived. A file that failed
  // at 40 keeps its 40, and a counter of 120 is held to 100.
  switch (status) {
    case FileTransferStatus::skipped:
      return 0;
    case FileTransferStatus::finished:
      return totalBytes;
    default:
      return std::min(transferredBytes, totalBytes);
  }
}

// Sums what each file counts for, not the raw counters. A finished file of 100, one of 50 that is
// at 20 and a skipped one of 30 give 120; no files give 0.
qint64 ActiveTransferState::transferredBytes() const {
  qint64 sum = 0;
  for (const auto& file : files) sum = saturatingAdd(sum, file.progressBytes());
  return sum;
}

// ---------------------------------------------------------------------------
// Incoming requests

// ---------------------------------------------------------------------------
// ReceiveHistoryEntry

nlohmann::ordered_json ReceiveHistoryEntry::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["id"] = utf8(id);
  json["fileName"] = utf8(fileName);
  json["fileType"] = utf8(fileType);
  json["size"] = size;
  json["senderAlias"] = utf8(senderAlias);
  json["timestampMs"] = timestampMs;
  putOptional(json, "savedPath", savedPath);
  putOptional(json, "textContent", textContent);
  return json;
}

// The file name and sender alias pass through received_name on the way in, so an entry read back
// may differ from its stored text. The id is taken unchanged. A missing savedPath or textContent
// is accepted, but one of the wrong type rejects the entry.
std::optional<ReceiveHistoryEntry> ReceiveHistoryEntry::fromJson(const nlohmann::json& json) {
  JsonReader r(json);
  ReceiveHistoryEntry e;
  e.id = r.text("id");
  // Entries stored before names were kept as shown get the same treatment.
  e.fileName = received_name::shownFileName(r.text("fileName"));
  e.fileType = r.text("fileType");
  e.size = r.integer("size");
  e.senderAlias = received_name::shown(r.text("senderAlias"));
  e.timestampMs = r.integer("timestampMs");
  e.savedPath = r.optionalText("savedPath");
  e.textContent = r.optionalText("textContent");
  if (!r.ok()) return std::nullopt;
  return e;
}

namespace {

// `text` whole when it fits in `maxBytes` of UTF-8; otherwise its longest
// beginning that fits together with "…" after it.
QString cutWithMark(const QString& text, qsizetype maxBytes) {
  // A UTF-16 unit takes at most three UTF-8 bytes: most texts are measured
  // without being converted.
  if (text.size() <= maxBytes / 3) return text;
  // With a limit of 10, a text of up to 3 units has already returned. Eight ASCII letters are
  // converted here and fit.
  const QByteArray utf8 = text.toUtf8();
  if (utf8.size() <= maxBytes) return text;
  static const QByteArray mark = QStringLiteral("\u2026").toUtf8();
  // The mark takes three bytes, so maxBytes must be at least three. With a limit of 10 the cut
  // starts at byte 7. In "abcdefé ghij" that is the second byte of "é", so the loop steps back to
  // 6 and the result is "abcdef…", 9 bytes. Cutting at 7 would leave half a character. The index
  // stays in range because the text is known to be longer than maxBytes.
  qsizetype end = maxBytes - mark.size();
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return QString::fromUtf8(utf8.constData(), end) + QString::fromUtf8(mark);
}

}  // namespace

// The limit is counted in UTF-8 bytes, not characters. A shortened text fits the limit, mark
// included, so applying this again changes nothing.
QString ReceiveHistoryEntry::historyText(const QString& text) {
  return cutWithMark(text, maxTextBytes);
}

QString ReceiveHistoryEntry::historyName(const QString& name) {
  return cutWithMark(name, maxNameBytes);
}

// Works on a copy and leaves this entry as it is. The file type and sender alias share the name
// limit, and an absent text stays absent. The id and savedPath are not shortened, since a cut path
// would no longer lead to the same file. A long file name loses its end, extension included.
ReceiveHistoryEntry ReceiveHistoryEntry::withHistoryText() const {
  ReceiveHistoryEntry entry = *this;
  entry.fileName = historyName(entry.fileName);
  entry.fileType = historyName(entry.fileType);
  entry.senderAlias = historyName(entry.senderAlias);
  if (entry.textContent) entry.textContent = historyText(*entry.textContent);
  return entry;
}

// ---------------------------------------------------------------------------
// SecurityContext

nlohmann::ordered_json SecurityContext::toJson() const {
  // The private key is part of the object, so the result must be kept as secret as the key itself.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["privateKey"] = utf8(privateKey);
  json["publicKey"] = utf8(publicKey);
  json["certificate"] = utf8(certificate);
  json["fingerprint"] = utf8(fingerprint);
  return json;
}

// Only the form is checked: all four members must be present as strings. Their contents are not
// parsed here.
std::optional<SecurityContext> SecurityContext::fromJson(const nlohmann::json& json) {
  JsonReader r(json);
  SecurityContext c;
  c.privateKey = r.text("privateKey");
  c.publicKey = r.text("publicKey");
  c.certificate = r.text("certificate");
  c.fingerprint = r.text("fingerprint");
  if (!r.ok()) return std::nullopt;
  return c;
}

// ---------------------------------------------------------------------------
// MacAppItem

// ---------------------------------------------------------------------------
// Stored lists

QByteArray encodeFavorites(const QList<FavoriteDevice>& favorites) {
  return encodeList(favorites);
}
// An empty list and nullopt mean different things: "[]" decodes to a list without favourites,
// while nullopt means that the data could not be read.
std::optional<QList<FavoriteDevice>> decodeFavorites(const QByteArray& data) {
  return decodeList<FavoriteDevice>(data);
}
QByteArray encodeHistory(const QList<ReceiveHistoryEntry>& history) {
  return encodeList(history);
}
// Because names are adjusted on reading, encoding the result again need not give the same bytes.
std::optional<QList<ReceiveHistoryEntry>> decodeHistory(const QByteArray& data) {
  return decodeList<ReceiveHistoryEntry>(data);
}

}  // namespace zelvo
