/*
 * Converts the records and enumerations to and from the two forms in which they leave the
 * program's own types: variant maps for the views and JSON for storage. Enumerations go through
 * constant tables that are searched in both directions. Each reading function fills a record
 * through a MapReader or JsonReader, which remembers a failed read instead of stopping, and asks
 * ok() once after the last member. Writers and readers share their key names only by spelling, so
 * a key has to be changed on both sides. The transfer byte sum and the bound on history texts are
 * worked out here too.
 */
#include "models.h"

#include "view_rules.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace zelvo {

namespace {

// One table per text-valued enumeration; the position in the table is the
// member's declaration order.
template <typename E, size_t N>
using TextTable = std::array<std::pair<E, const char*>, N>;

// The row count has to match the rows given. Too small a count does not compile, but too large a
// one does: the spare rows would hold the first member with a null text, and memberOf would then
// match an empty text to that member.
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
// These two texts are upper case, unlike the other tables' words. Since memberOf compares case
// too, "https" gives nullopt while "HTTPS" gives ProtocolMode::https.
constexpr TextTable<ProtocolMode, 2> kProtocolTexts{
    {{ProtocolMode::https, "HTTPS"}, {ProtocolMode::http, "HTTP"}}};
constexpr TextTable<WebShareMode, 3> kWebShareTexts{{{WebShareMode::off, "off"},
                                                     {WebShareMode::download, "download"},
                                                     {WebShareMode::upload, "upload"}}};
// The texts repeat the members' spelling, inner capitals included, because they serve as case
// names. A renamed member needs its text changed here by hand.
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
// These are the long names that caseName gives. The short ones from id() are not in the table, so
// reading "receive" back as a case name gives nullopt.
constexpr TextTable<WebShareContext, 2> kWebShareContextNames{
    {{WebShareContext::receiveFromWeb, "receiveFromWeb"},
     {WebShareContext::sendViaWeb, "sendViaWeb"}}};

// Compares members instead of indexing, so the lookup does not depend on row order. A value
// without a row gives a null QString. A member added to an enumeration but not to its table would
// therefore be written as an empty text, which memberOf then refuses.
template <typename E, size_t N>
QString textOf(const TextTable<E, N>& table, E value) {
  for (const auto& [member, text] : table) {
    if (member == value) return QString::fromLatin1(text);
  }
  return {};
}

// The reverse lookup over the same rows, so a text written by textOf leads back to its member.
// There is no trimming and no default: " dark" or "Dark" gives nullopt.
template <typename E, size_t N>
std::optional<E> memberOf(const TextTable<E, N>& table, const QString& text) {
  for (const auto& [member, memberText] : table) {
    if (text == QLatin1String(memberText)) return member;
  }
  return std::nullopt;
}

// A valid variant that holds a null pointer. QML sees it as null, whereas a default-constructed
// QVariant would arrive there as undefined.
QVariant nullVariant() {
  return QVariant::fromValue(nullptr);
}

// Only a missing value becomes null. An empty text stays a text, so "no value" and "empty value"
// remain distinct on the way to a view and back.
QVariant optionalVariant(const std::optional<QString>& value) {
  return value ? QVariant(*value) : nullVariant();
}

// The same distinction for numbers: 0 is passed on as 0, and only an empty optional becomes null.
QVariant optionalVariant(const std::optional<qint64>& value) {
  return value ? QVariant(*value) : nullVariant();
}

// Accepts both ways in which a view can say "nothing": a missing key or undefined arrives as an
// invalid variant, and null arrives as a null pointer. The second is also what nullVariant()
// writes.
bool isAbsent(const QVariant& value) {
  return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

// Reads the members of a map handed back by a view. Any member that is
// missing or of the wrong kind marks the whole record unreadable; numbers may
// arrive as JavaScript doubles and are accepted when they are whole.
class MapReader {
 public:
  explicit MapReader(const QVariantMap& map) : map_(map) {}

  // Tells whether the reads so far have succeeded, so it has to be asked after the last one.
  // Before that, a true result says nothing about the members still to come.
  bool ok() const { return ok_; }

  // The type is tested before toString() because QVariant would gladly convert: the number 5 would
  // pass as "5". A missing key gives an invalid variant and fails the same test.
  QString text(const char* key) {
    const QVariant value = map_.value(QLatin1String(key));
    if (value.typeId() != QMetaType::QString) return fail<QString>();
    return value.toString();
  }

  // Absence is tested first, because it is a proper answer here and must not mark the record. A
  // value that is present but not a text still fails.
  std::optional<QString> optionalText(const char* key) {
    const QVariant value = map_.value(QLatin1String(key));
    if (isAbsent(value)) return std::nullopt;
    if (value.typeId() != QMetaType::QString) return fail<std::optional<QString>>();
    return value.toString();
  }

  qint64 integer(const char* key) {
    auto number = integerOf(map_.value(QLatin1String(key)));
    if (!number) return fail<qint64>();
    return *number;
  }

  // Null or a missing key gives an empty optional, but a present value has to pass the same test
  // as in integer(). A value of 12.5 makes the record unreadable; it is not treated as absent.
  std::optional<qint64> optionalInteger(const char* key) {
    const QVariant value = map_.value(QLatin1String(key));
    if (isAbsent(value)) return std::nullopt;
    auto number = integerOf(value);
    if (!number) return fail<std::optional<qint64>>();
    return number;
  }

  // Takes real booleans only. The number 1 or the text "true" fails, though QVariant could convert
  // both.
  bool flag(const char* key) {
    const QVariant value = map_.value(QLatin1String(key));
    if (value.typeId() != QMetaType::Bool) return fail<bool>();
    return value.toBool();
  }

  // The enumeration type is deduced from the parsing function passed in, so one method serves each
  // of them. An unknown text fails the whole record; no default member is put in its place.
  template <typename E>
  E member(const char* key, std::optional<E> (*fromText)(const QString&)) {
    const QVariant value = map_.value(QLatin1String(key));
    if (value.typeId() != QMetaType::QString) return fail<E>();
    auto parsed = fromText(value.toString());
    if (!parsed) return fail<E>();
    return *parsed;
  }

  template <typename Record>
  QList<Record> records(const char* key) {
    const QVariant value = map_.value(QLatin1String(key));
    // Texts are turned away explicitly, whatever the conversion test says of them, so a text is
    // not taken for a list. An empty list passes this test, but a missing key does not.
    if (!value.canConvert<QVariantList>() || value.typeId() == QMetaType::QString) {
      return fail<QList<Record>>();
    }
    auto list = fromVariantList<Record>(value.toList());
    // A list that cannot be read makes the record that contains it unreadable as well, so no
    // shortened list gets through.
    if (!list) return fail<QList<Record>>();
    return *list;
  }

  template <typename Record>
  Record record(const char* key) {
    const QVariant value = map_.value(QLatin1String(key));
    // A value that is no map becomes an empty one in toMap(). The nested record then misses its
    // required members and fails, so no separate type test is needed.
    auto parsed = Record::fromVariantMap(value.toMap());
    if (!parsed) return fail<Record>();
    return *parsed;
  }

 private:
  // Gives a value only for numeric variants that fit qint64 exactly. Texts and booleans fall to
  // the default branch, so "3333" is not accepted as a number.
  static std::optional<qint64> integerOf(const QVariant& value) {
    switch (value.typeId()) {
      case QMetaType::Int:
      case QMetaType::Long:
      case QMetaType::LongLong:
      case QMetaType::Short:
        return value.toLongLong();
      case QMetaType::UInt:
      case QMetaType::ULong:
      case QMetaType::ULongLong:
      case QMetaType::UShort: {
        const qulonglong number = value.toULongLong();
        // Without this test the cast would wrap: an unsigned 2^63 would come out as the most
        // negative qint64.
        if (number > qulonglong(std::numeric_limits<qint64>::max())) return std::nullopt;
        return qint64(number);
      }
      case QMetaType::Double:
      case QMetaType::Float: {
        // 3333.0 is accepted as 3333, while 3333.5, NaN and the infinities are refused. The lower
        // bound includes -2^63 because qint64 can hold it. The range has to be tested before the
        // cast, as converting a double that does not fit is undefined behaviour.
        const double number = value.toDouble();
        // 2^63 is exactly representable; anything at or above it does not fit.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -0x1p63 ||
            number >= 0x1p63) {
          return std::nullopt;
        }
        return qint64(number);
      }
      default:
        return std::nullopt;
    }
  }

  // Returns an empty value so that the caller can go on filling its record in a straight line.
  // That value does not reach the outside, because the record is dropped once ok() is false.
  // Nothing sets the flag back to true.
  template <typename T>
  T fail() {
    ok_ = false;
    return T{};
  }

  // Held by reference, so the map has to outlive the reader. The fromVariantMap functions meet
  // this by keeping the reader as a local beside their parameter.
  const QVariantMap& map_;
  bool ok_ = true;
};

// Reads a stored record: required members must be present with their JSON
// type, optional ones may be missing or null; unknown keys are ignored.
class JsonReader {
 public:
  // A JSON value that is no object, such as a bare number inside a stored array, fails from the
  // start, before a member is asked for.
  explicit JsonReader(const nlohmann::json& json) : json_(json), ok_(json.is_object()) {}

  bool ok() const { return ok_; }

  QString text(const char* key) {
    const auto* value = find(key);
    // The type test has to come before get_ref, which throws when the value is of another type.
    if (!value || !value->is_string()) return fail<QString>();
    return QString::fromStdString(value->get_ref<const std::string&>());
  }

  std::optional<QString> optionalText(const char* key) {
    const auto* value = find(key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) return fail<std::optional<QString>>();
    return QString::fromStdString(value->get_ref<const std::string&>());
  }

  qint64 integer(const char* key) {
    const auto* value = find(key);
    if (!value) return fail<qint64>();
    // The parser stores non-negative integers as unsigned, and is_number_integer() is true for
    // those too. The unsigned branch therefore has to come first, or a number above the qint64
    // range would be converted without the test.
    if (value->is_number_unsigned()) {
      const auto number = value->get<std::uint64_t>();
      if (number > std::uint64_t(std::numeric_limits<qint64>::max())) return fail<qint64>();
      return qint64(number);
    }
    // Only JSON integers get this far. A stored 3333.0 is a floating-point number and fails,
    // although MapReader accepts a whole double from a view.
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
    // After the first failure each lookup gives nullptr, so the remaining reads do no work. An
    // optional read then returns nullopt, which is harmless because ok_ is already false.
    if (!ok_) return nullptr;
    auto it = json_.find(key);
    return it == json_.end() ? nullptr : &*it;
  }

  template <typename T>
  T fail() {
    ok_ = false;
    return T{};
  }

  // The reader keeps only this reference, and find() returns pointers into the same value, so the
  // JSON has to stay alive and unchanged while the reader is in use.
  const nlohmann::json& json_;
  bool ok_;
};

// JSON strings hold UTF-8 bytes, while QString holds UTF-16. JsonReader goes the other way with
// fromStdString.
std::string utf8(const QString& text) {
  return text.toStdString();
}

// Leaves the key out instead of writing null. JsonReader::optionalText reads both as nullopt, so
// the record comes back unchanged. A present but empty text is written as "".
void putOptional(nlohmann::ordered_json& json, const char* key,
                 const std::optional<QString>& value) {
  if (value) json[key] = utf8(*value);
}

template <typename Record>
QByteArray encodeList(const QList<Record>& records) {
  // Created explicitly as an array, so that an empty list is written as "[]" and not as null,
  // which decodeList would refuse.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& record : records) array.push_back(record.toJson());
  // Replacement instead of an exception for text that is not valid UTF-8, so
  // a stray byte never costs the user the whole list.
  return QByteArray::fromStdString(
      array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

template <typename Record>
std::optional<QList<Record>> decodeList(const QByteArray& data) {
  // The last argument turns exceptions off, so broken text gives a discarded value that the next
  // line tests. Empty input is broken text as well and gives nullopt, whereas "[]" gives an empty
  // list.
  const auto json = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
  if (json.is_discarded() || !json.is_array()) return std::nullopt;
  QList<Record> records;
  records.reserve(qsizetype(json.size()));
  for (const auto& element : json) {
    auto record = Record::fromJson(element);
    // One unreadable element gives up the whole list, not just that element. The caller can then
    // tell damaged data from a list that is merely shorter.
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

// A two-way choice, not a table lookup: a value other than receiveFromWeb gives "send". A third
// context would need a branch of its own here.
QString id(WebShareContext value) {
  return value == WebShareContext::receiveFromWeb ? QStringLiteral("receive")
                                                  : QStringLiteral("send");
}

// ---------------------------------------------------------------------------
// AppSettings

QVariantMap AppSettings::toVariantMap() const {
  // The enumerations travel as texts, so the views do not depend on the numeric order of the
  // members. An unset save directory is sent as null.
  return {
      {QStringLiteral("alias"), alias},
      {QStringLiteral("port"), port},
      {QStringLiteral("multicastGroup"), multicastGroup},
      {QStringLiteral("useHttps"), useHttps},
      {QStringLiteral("quickSave"), toText(quickSave)},
      {QStringLiteral("receivePin"), receivePin},
      {QStringLiteral("saveDirectoryPath"), optionalVariant(saveDirectoryPath)},
      {QStringLiteral("verifyChecksums"), verifyChecksums},
      {QStringLiteral("themeMode"), toText(themeMode)},
      {QStringLiteral("language"), toText(language)},
      {QStringLiteral("useLiquidGlass"), useLiquidGlass},
      {QStringLiteral("animations"), animations},
      {QStringLiteral("sendMode"), toText(sendMode)},
  };
}

// The defaults of AppSettings do not fill gaps. A map that lacks one required key gives nullopt,
// not a record with the default in that place. Only saveDirectoryPath may be missing or null, so a
// view that changes one setting has to hand back the full map.
std::optional<AppSettings> AppSettings::fromVariantMap(const QVariantMap& map) {
  MapReader r(map);
  AppSettings s;
  s.alias = r.text("alias");
  s.port = r.integer("port");
  s.multicastGroup = r.text("multicastGroup");
  s.useHttps = r.flag("useHttps");
  s.quickSave = r.member("quickSave", quickSaveModeFromText);
  s.receivePin = r.text("receivePin");
  s.saveDirectoryPath = r.optionalText("saveDirectoryPath");
  s.verifyChecksums = r.flag("verifyChecksums");
  s.themeMode = r.member("themeMode", themeModeFromText);
  s.language = r.member("language", appLanguageFromText);
  s.useLiquidGlass = r.flag("useLiquidGlass");
  s.animations = r.flag("animations");
  s.sendMode = r.member("sendMode", sendModeFromText);
  if (!r.ok()) return std::nullopt;
  return s;
}

// ---------------------------------------------------------------------------
// DeviceChannelInfo and PeerDevice

QVariantMap DeviceChannelInfo::toVariantMap() const {
  return {
      {QStringLiteral("host"), host},
      {QStringLiteral("port"), port},
      {QStringLiteral("protocolMode"), toText(protocolMode)},
      {QStringLiteral("outbound"), outbound},
  };
}

std::optional<DeviceChannelInfo> DeviceChannelInfo::fromVariantMap(const QVariantMap& map) {
  MapReader r(map);
  DeviceChannelInfo c;
  c.host = r.text("host");
  c.port = r.integer("port");
  c.protocolMode = r.member("protocolMode", protocolModeFromText);
  c.outbound = r.text("outbound");
  if (!r.ok()) return std::nullopt;
  return c;
}

// Mixes in the four members that the defaulted == compares, so equal channels get equal hashes.
// The std::hash specialization calls this with the default seed, which makes both hashes agree.
size_t qHash(const DeviceChannelInfo& channel, size_t seed) noexcept {
  return qHashMulti(seed, channel.host, channel.port, int(channel.protocolMode), channel.outbound);
}

QString PeerDevice::visualId() const {
  if (channels.isEmpty()) return QStringLiteral("?");
  // Empty pieces are skipped, so a trailing dot does no harm: "printer.local." gives "local". A
  // host without dots is its own last piece and comes back whole, and one made of dots alone
  // leaves no pieces and gives "?".
  const auto pieces = channels.first().host.split(QLatin1Char('.'), Qt::SkipEmptyParts);
  if (pieces.isEmpty()) return QStringLiteral("?");
  return pieces.last();
}

QVariantMap PeerDevice::toVariantMap() const {
  // The visualId entry is computed for display. fromVariantMap ignores it, because the record
  // derives it again from its channels.
  return {
      {QStringLiteral("alias"), alias},
      {QStringLiteral("version"), version},
      {QStringLiteral("deviceModel"), optionalVariant(deviceModel)},
      {QStringLiteral("deviceType"), optionalVariant(deviceType)},
      {QStringLiteral("fingerprint"), fingerprint},
      {QStringLiteral("download"), download},
      {QStringLiteral("verified"), verified},
      {QStringLiteral("confirmed"), confirmed},
      {QStringLiteral("channels"), toVariantList(channels)},
      {QStringLiteral("visualId"), visualId()},
  };
}

std::optional<PeerDevice> PeerDevice::fromVariantMap(const QVariantMap& map) {
  MapReader r(map);
  PeerDevice d;
  d.alias = r.text("alias");
  d.version = r.text("version");
  d.deviceModel = r.optionalText("deviceModel");
  d.deviceType = r.optionalText("deviceType");
  d.fingerprint = r.text("fingerprint");
  d.download = r.flag("download");
  d.verified = r.flag("verified");
  d.confirmed = r.flag("confirmed");
  // A device without channels is readable as long as the list is there and empty. A missing key or
  // an unreadable list makes the device unreadable.
  d.channels = r.records<DeviceChannelInfo>("channels");
  if (!r.ok()) return std::nullopt;
  return d;
}

// ---------------------------------------------------------------------------
// FavoriteDevice

QVariantMap FavoriteDevice::toVariantMap() const {
  return {
      {QStringLiteral("fingerprint"), fingerprint},
      {QStringLiteral("alias"), alias},
      {QStringLiteral("host"), host},
      {QStringLiteral("port"), port},
      {QStringLiteral("useHttps"), useHttps},
  };
}

std::optional<FavoriteDevice> FavoriteDevice::fromVariantMap(const QVariantMap& map) {
  MapReader r(map);
  FavoriteDevice f;
  f.fingerprint = r.text("fingerprint");
  f.alias = r.text("alias");
  f.host = r.text("host");
  f.port = r.integer("port");
  f.useHttps = r.flag("useHttps");
  if (!r.ok()) return std::nullopt;
  return f;
}

// Writes each key that fromJson requires. Leaving one out would make the stored favorites
// unreadable as a whole, because decodeList stops at the first element that fails.
nlohmann::ordered_json FavoriteDevice::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["fingerprint"] = utf8(fingerprint);
  json["alias"] = utf8(alias);
  json["host"] = utf8(host);
  json["port"] = port;
  json["useHttps"] = useHttps;
  return json;
}

// The five members are all required. Another required key would make lists stored without it
// unreadable, so a member added later has to be read in a way that accepts its absence.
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

QVariantMap SelectedSendItem::toVariantMap() const {
  return {
      {QStringLiteral("id"), id},
      {QStringLiteral("fileName"), fileName},
      {QStringLiteral("size"), size},
      {QStringLiteral("fileType"), fileType},
      {QStringLiteral("mimeType"), mimeType},
      {QStringLiteral("filePath"), optionalVariant(filePath)},
      {QStringLiteral("textContent"), optionalVariant(textContent)},
      {QStringLiteral("modifiedIso"), optionalVariant(modifiedIso)},
      {QStringLiteral("isTemporaryCopy"), isTemporaryCopy},
  };
}

// The path, the text and the modification time are read independently. This function does not
// demand that an item has either a path or a text, so callers have to handle both being absent.
std::optional<SelectedSendItem> SelectedSendItem::fromVariantMap(const QVariantMap& map) {
  MapReader r(map);
  SelectedSendItem s;
  s.id = r.text("id");
  s.fileName = r.text("fileName");
  s.size = r.integer("size");
  s.fileType = r.text("fileType");
  s.mimeType = r.text("mimeType");
  s.filePath = r.optionalText("filePath");
  s.textContent = r.optionalText("textContent");
  s.modifiedIso = r.optionalText("modifiedIso");
  s.isTemporaryCopy = r.flag("isTemporaryCopy");
  if (!r.ok()) return std::nullopt;
  return s;
}

// ---------------------------------------------------------------------------
// Transfers

QVariantMap TransferFileProgress::toVariantMap() const {
  return {
      {QStringLiteral("fileId"), fileId},
      {QStringLiteral("fileName"), fileName},
      {QStringLiteral("fileType"), fileType},
      {QStringLiteral("totalBytes"), totalBytes},
      {QStringLiteral("transferredBytes"), transferredBytes},
      {QStringLiteral("status"), caseName(status)},
      {QStringLiteral("error"), optionalVariant(error)},
      {QStringLiteral("savedPath"), optionalVariant(savedPath)},
      {QStringLiteral("textContent"), optionalVariant(textContent)},
  };
}

std::optional<TransferFileProgress> TransferFileProgress::fromVariantMap(const QVariantMap& map) {
  MapReader r(map);
  TransferFileProgress f;
  f.fileId = r.text("fileId");
  f.fileName = r.text("fileName");
  f.fileType = r.text("fileType");
  f.totalBytes = r.integer("totalBytes");
  f.transferredBytes = r.integer("transferredBytes");
  // The status has to be an exact case name: "failed" is read, while "Failed" makes the row
  // unreadable.
  f.status = r.member("status", fileTransferStatusFromCaseName);
  f.error = r.optionalText("error");
  f.savedPath = r.optionalText("savedPath");
  f.textContent = r.optionalText("textContent");
  if (!r.ok()) return std::nullopt;
  return f;
}

qint64 TransferFileProgress::progressBytes() const {
  switch (status) {
    case FileTransferStatus::skipped:
      return 0;
    case FileTransferStatus::finished:
      // A finished row counts in full even if its last reported count fell short of the total.
      return totalBytes;
    default:
      // Queued, transferring and failed rows come here. A failed row keeps what it had moved, 40
      // of 100 staying 40, and a count of 150 against a total of 100 adds 100.
      return std::min(transferredBytes, totalBytes);
  }
}

qint64 ActiveTransferState::transferredBytes() const {
  qint64 sum = 0;
  // The limit applies at each step, so no intermediate sum overflows. A finished row of 100, one
  // at 40 of 80 and a skipped one of 50 give 140.
  for (const auto& file : files) sum = saturatingAdd(sum, file.progressBytes());
  return sum;
}

QVariantMap ActiveTransferState::toVariantMap() const {
  // The transferredBytes entry is worked out from the rows for the views to show. It is not read
  // back, as the record has no member for it.
  return {
      {QStringLiteral("sessionId"), sessionId},
      {QStringLiteral("isReceiving"), isReceiving},
      {QStringLiteral("peerAlias"), peerAlias},
      {QStringLiteral("peerHost"), peerHost},
      {QStringLiteral("peerDeviceType"), optionalVariant(peerDeviceType)},
      {QStringLiteral("status"), caseName(status)},
      {QStringLiteral("files"), toVariantList(files)},
      {QStringLiteral("startTimeMs"), startTimeMs},
      {QStringLiteral("endTimeMs"), optionalVariant(endTimeMs)},
      {QStringLiteral("errorMessage"), optionalVariant(errorMessage)},
      {QStringLiteral("speedBytesPerSec"), speedBytesPerSec},
      {QStringLiteral("transferredBytes"), transferredBytes()},
  };
}

std::optional<ActiveTransferState> ActiveTransferState::fromVariantMap(const QVariantMap& map) {
  MapReader r(map);
  ActiveTransferState t;
  t.sessionId = r.text("sessionId");
  t.isReceiving = r.flag("isReceiving");
  t.peerAlias = r.text("peerAlias");
  t.peerHost = r.text("peerHost");
  t.peerDeviceType = r.optionalText("peerDeviceType");
  t.status = r.member("status", sessionStatusFromCaseName);
  // A failure in the rows fails the transfer too, so its byte sum is not taken over an incomplete
  // list.
  t.files = r.records<TransferFileProgress>("files");
  t.startTimeMs = r.integer("startTimeMs");
  // Null or a missing key leaves the end time empty, while 0 counts as a real value.
  t.endTimeMs = r.optionalInteger("endTimeMs");
  t.errorMessage = r.optionalText("errorMessage");
  t.speedBytesPerSec = r.integer("speedBytesPerSec");
  if (!r.ok()) return std::nullopt;
  return t;
}

// ---------------------------------------------------------------------------
// Incoming requests

QVariantMap IncomingFileOffer::toVariantMap() const {
  return {
      {QStringLiteral("fileId"), fileId},
      {QStringLiteral("fileName"), fileName},
      {QStringLiteral("size"), size},
      {QStringLiteral("fileType"), fileType},
      {QStringLiteral("sha256"), optionalVariant(sha256)},
      {QStringLiteral("preview"), optionalVariant(preview)},
      {QStringLiteral("modified"), optionalVariant(modified)},
      {QStringLiteral("selected"), selected},
  };
}

std::optional<IncomingFileOffer> IncomingFileOffer::fromVariantMap(const QVariantMap& map) {
  MapReader r(map);
  IncomingFileOffer o;
  o.fileId = r.text("fileId");
  o.fileName = r.text("fileName");
  o.size = r.integer("size");
  o.fileType = r.text("fileType");
  o.sha256 = r.optionalText("sha256");
  o.preview = r.optionalText("preview");
  o.modified = r.optionalText("modified");
  // Required, although the member defaults to true: an offer without the flag is unreadable and is
  // not taken as selected.
  o.selected = r.flag("selected");
  if (!r.ok()) return std::nullopt;
  return o;
}

QVariantMap IncomingRequestState::toVariantMap() const {
  // The three optional sender details go out as null when unknown, so a view can tell them from
  // details that were sent empty.
  return {
      {QStringLiteral("sessionId"), sessionId},
      {QStringLiteral("senderAlias"), senderAlias},
      {QStringLiteral("senderIp"), senderIp},
      {QStringLiteral("senderModel"), optionalVariant(senderModel)},
      {QStringLiteral("senderDeviceType"), optionalVariant(senderDeviceType)},
      {QStringLiteral("senderFingerprint"), optionalVariant(senderFingerprint)},
      {QStringLiteral("files"), toVariantList(files)},
  };
}

std::optional<IncomingRequestState> IncomingRequestState::fromVariantMap(const QVariantMap& map) {
  MapReader r(map);
  IncomingRequestState s;
  s.sessionId = r.text("sessionId");
  s.senderAlias = r.text("senderAlias");
  s.senderIp = r.text("senderIp");
  s.senderModel = r.optionalText("senderModel");
  s.senderDeviceType = r.optionalText("senderDeviceType");
  s.senderFingerprint = r.optionalText("senderFingerprint");
  s.files = r.records<IncomingFileOffer>("files");
  if (!r.ok()) return std::nullopt;
  return s;
}

QVariantMap PinPromptState::toVariantMap() const {
  // The device is nested as a map of its own, in the form that PeerDevice::fromVariantMap reads
  // back.
  return {
      {QStringLiteral("device"), device.toVariantMap()},
      {QStringLiteral("invalidPreviousPin"), invalidPreviousPin},
  };
}

std::optional<PinPromptState> PinPromptState::fromVariantMap(const QVariantMap& map) {
  MapReader r(map);
  PinPromptState p;
  // The prompt is readable only if its device is: one missing device member gives nullopt for the
  // whole prompt.
  p.device = r.record<PeerDevice>("device");
  p.invalidPreviousPin = r.flag("invalidPreviousPin");
  if (!r.ok()) return std::nullopt;
  return p;
}

// ---------------------------------------------------------------------------
// ReceiveHistoryEntry

QVariantMap ReceiveHistoryEntry::toVariantMap() const {
  return {
      {QStringLiteral("id"), id},
      {QStringLiteral("fileName"), fileName},
      {QStringLiteral("fileType"), fileType},
      {QStringLiteral("size"), size},
      {QStringLiteral("senderAlias"), senderAlias},
      {QStringLiteral("timestampMs"), timestampMs},
      {QStringLiteral("savedPath"), optionalVariant(savedPath)},
      {QStringLiteral("textContent"), optionalVariant(textContent)},
  };
}

std::optional<ReceiveHistoryEntry> ReceiveHistoryEntry::fromVariantMap(const QVariantMap& map) {
  MapReader r(map);
  ReceiveHistoryEntry e;
  e.id = r.text("id");
  e.fileName = r.text("fileName");
  e.fileType = r.text("fileType");
  e.size = r.integer("size");
  e.senderAlias = r.text("senderAlias");
  e.timestampMs = r.integer("timestampMs");
  e.savedPath = r.optionalText("savedPath");
  e.textContent = r.optionalText("textContent");
  if (!r.ok()) return std::nullopt;
  return e;
}

// The saved path and the text are left out when the entry has none. The other keys are written
// even when empty, because fromJson requires them.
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

// Texts come back exactly as they were stored. The length bound is not applied while reading;
// withHistoryText does that as a separate step.
std::optional<ReceiveHistoryEntry> ReceiveHistoryEntry::fromJson(const nlohmann::json& json) {
  JsonReader r(json);
  ReceiveHistoryEntry e;
  e.id = r.text("id");
  e.fileName = r.text("fileName");
  e.fileType = r.text("fileType");
  e.size = r.integer("size");
  e.senderAlias = r.text("senderAlias");
  e.timestampMs = r.integer("timestampMs");
  e.savedPath = r.optionalText("savedPath");
  e.textContent = r.optionalText("textContent");
  if (!r.ok()) return std::nullopt;
  return e;
}

QString ReceiveHistoryEntry::historyText(const QString& text) {
  // A UTF-16 unit takes at most three UTF-8 bytes: most texts are measured
  // without being converted.
  if (text.size() <= maxTextBytes / 3) return text;
  const QByteArray utf8 = text.toUtf8();
  // Texts past the quick test may still fit: 30,000 ASCII letters are more than the 21,845 units
  // that test allows, but take only 30,000 bytes.
  if (utf8.size() <= maxTextBytes) return text;
  static const QByteArray mark = QStringLiteral("\u2026").toUtf8();
  // Room for the mark is taken off first: it is 3 bytes long, so the cut starts at byte 65,533.
  // With three-byte characters that falls inside one, and the loop steps back to 65,532, which
  // leaves 21,844 whole characters. The index is valid because the text is longer than
  // maxTextBytes here.
  qsizetype end = maxTextBytes - mark.size();
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  // The beginning and the mark together take at most maxTextBytes. A second call therefore returns
  // the text at one of the size tests and adds no second mark.
  return QString::fromUtf8(utf8.constData(), end) + QString::fromUtf8(mark);
}

ReceiveHistoryEntry ReceiveHistoryEntry::withHistoryText() const {
  ReceiveHistoryEntry entry = *this;
  if (entry.textContent) entry.textContent = historyText(*entry.textContent);
  return entry;
}

// ---------------------------------------------------------------------------
// SecurityContext

nlohmann::ordered_json SecurityContext::toJson() const {
  // The private key is among the members, so the result is as secret as the key itself. This
  // record has no variant map beside its JSON form, which keeps the key out of the path to the
  // views.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["privateKey"] = utf8(privateKey);
  json["publicKey"] = utf8(publicKey);
  json["certificate"] = utf8(certificate);
  json["fingerprint"] = utf8(fingerprint);
  return json;
}

// Checks that the four members are present and are texts, nothing more. An empty text passes, and
// whether the keys, certificate and fingerprint belong together is not examined here.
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

QVariantMap MacAppItem::toVariantMap() const {
  return {
      {QStringLiteral("name"), name},
      {QStringLiteral("bundleId"), bundleId},
      {QStringLiteral("version"), version},
      {QStringLiteral("path"), path},
      {QStringLiteral("iconName"), iconName},
  };
}

std::optional<MacAppItem> MacAppItem::fromVariantMap(const QVariantMap& map) {
  MapReader r(map);
  MacAppItem a;
  a.name = r.text("name");
  a.bundleId = r.text("bundleId");
  a.version = r.text("version");
  a.path = r.text("path");
  // The icon is the one member that may be missing, and it then stays "". If the key is there it
  // has to hold a text: a null fails the record, unlike with optionalText.
  if (map.contains(QStringLiteral("iconName"))) a.iconName = r.text("iconName");
  if (!r.ok()) return std::nullopt;
  return a;
}

// ---------------------------------------------------------------------------
// Stored lists

QByteArray encodeFavorites(const QList<FavoriteDevice>& favorites) {
  // The record's own toJson decides the layout, so a change of the stored form belongs there and
  // in fromJson, not here.
  return encodeList(favorites);
}
std::optional<QList<FavoriteDevice>> decodeFavorites(const QByteArray& data) {
  return decodeList<FavoriteDevice>(data);
}
// Entries are written as they are given. Their texts are not shortened here, so the bound has to
// be applied before this call.
QByteArray encodeHistory(const QList<ReceiveHistoryEntry>& history) {
  return encodeList(history);
}
std::optional<QList<ReceiveHistoryEntry>> decodeHistory(const QByteArray& data) {
  return decodeList<ReceiveHistoryEntry>(data);
}

}  // namespace zelvo
