// The stored JSON forms of the model records, their computed values and the
// text values of the enumerations.
#include "model/models.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using nlohmann::json;

FavoriteDevice favorite() {
  return {QStringLiteral("9F86D081884C7D65"), QStringLiteral("Swift Fox ✓"),
          QStringLiteral("192.168.1.23"), 53317, true};
}

ReceiveHistoryEntry historyEntry(bool withOptionals) {
  ReceiveHistoryEntry entry{QStringLiteral("2C6A0E8B-1F6D-4A55-9E0B-7C1D4E5F6A7B"),
                            QStringLiteral("album/beach.png"),
                            QStringLiteral("image"),
                            5'000'000'000LL,
                            QStringLiteral("Jade Lynx"),
                            1'735'000'000'123LL,
                            std::nullopt,
                            std::nullopt};
  if (withOptionals) {
    entry.savedPath = QStringLiteral("/home/me/Downloads/Zelvo/album/beach.png");
    entry.textContent = QStringLiteral("hello\nworld");
  }
  return entry;
}

SecurityContext identity() {
  return {QStringLiteral("-----BEGIN PRIVATE KEY-----\nA\n-----END PRIVATE KEY-----\n"),
          QStringLiteral("-----BEGIN PUBLIC KEY-----\nB\n-----END PUBLIC KEY-----\n"),
          QStringLiteral("-----BEGIN CERTIFICATE-----\nC\n-----END CERTIFICATE-----\n"),
          QString(64, QLatin1Char('E'))};
}

template <typename Record>
std::optional<Record> roundTrip(const Record& record) {
  return Record::fromJson(json::parse(record.toJson().dump()));
}

TEST(ModelJsonTest, StoredFormsRoundTrip) {
  EXPECT_EQ(roundTrip(favorite()), favorite());
  EXPECT_EQ(roundTrip(historyEntry(false)), historyEntry(false));
  EXPECT_EQ(roundTrip(historyEntry(true)), historyEntry(true));
  EXPECT_EQ(roundTrip(identity()), identity());

  EXPECT_EQ(decodeFavorites(encodeFavorites({favorite(), favorite()})),
            (QList<FavoriteDevice>{favorite(), favorite()}));
  EXPECT_EQ(decodeHistory(encodeHistory({historyEntry(true), historyEntry(false)})),
            (QList<ReceiveHistoryEntry>{historyEntry(true), historyEntry(false)}));
  EXPECT_EQ(decodeHistory(encodeHistory({})), QList<ReceiveHistoryEntry>());
}

TEST(ModelJsonTest, WrittenMembersFollowDeclarationOrderAndLeaveOutNone) {
  EXPECT_EQ(favorite().toJson().dump(),
            R"({"fingerprint":"9F86D081884C7D65","alias":"Swift Fox ✓","host":"192.168.1.23","port":53317,"useHttps":true})");
  const json entry = json::parse(historyEntry(false).toJson().dump());
  EXPECT_FALSE(entry.contains("savedPath"));
  EXPECT_FALSE(entry.contains("textContent"));
  EXPECT_EQ(entry.at("size").get<qint64>(), 5'000'000'000LL);
  std::vector<std::string> keys;
  const auto written = identity().toJson();
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"privateKey", "publicKey", "certificate", "fingerprint"}));
}

// Every required member, in turn missing, null and of the wrong JSON type,
// makes the record unreadable; unknown members are ignored.
template <typename Record>
void expectRequiredMembers(const Record& record, const std::vector<std::string>& required) {
  const json valid = json::parse(record.toJson().dump());
  json withExtra = valid;
  withExtra["somethingNew"] = {1, 2};
  EXPECT_EQ(Record::fromJson(withExtra), record);
  for (const auto& key : required) {
    SCOPED_TRACE(key);
    json missing = valid;
    missing.erase(key);
    EXPECT_FALSE(Record::fromJson(missing));
    json null = valid;
    null[key] = nullptr;
    EXPECT_FALSE(Record::fromJson(null));
    json wrongType = valid;
    wrongType[key] = valid[key].is_string() ? json(3333) : json("3333");
    EXPECT_FALSE(Record::fromJson(wrongType));
    json wrongCase = valid;
    wrongCase.erase(key);
    std::string upper = key;
    upper[0] = char(std::toupper(upper[0]));
    wrongCase[upper] = valid[key];
    EXPECT_FALSE(Record::fromJson(wrongCase));
  }
}

TEST(ModelJsonTest, RequiredMembersMissingNullOrOfAnotherTypeMakeTheRecordUnreadable) {
  expectRequiredMembers(favorite(), {"fingerprint", "alias", "host", "port", "useHttps"});
  expectRequiredMembers(historyEntry(true),
                        {"id", "fileName", "fileType", "size", "senderAlias", "timestampMs"});
  expectRequiredMembers(identity(), {"privateKey", "publicKey", "certificate", "fingerprint"});
}

TEST(ModelJsonTest, OptionalMembersMayBeNullOrMissingButNotOfAnotherType) {
  json entry = json::parse(historyEntry(true).toJson().dump());
  entry["savedPath"] = nullptr;
  entry.erase("textContent");
  const auto read = ReceiveHistoryEntry::fromJson(entry);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->savedPath, std::nullopt);
  EXPECT_EQ(read->textContent, std::nullopt);
  entry["savedPath"] = 7;
  EXPECT_FALSE(ReceiveHistoryEntry::fromJson(entry));
  EXPECT_FALSE(ReceiveHistoryEntry::fromJson(json::array()));
  EXPECT_FALSE(FavoriteDevice::fromJson(json("text")));
}

TEST(ModelJsonTest, IntegersMustBeWholeAndFit) {
  json entry = json::parse(historyEntry(false).toJson().dump());
  const json bad[] = {json(1.5), json(true), json(18446744073709551615ULL)};
  for (const auto& value : bad) {
    SCOPED_TRACE(value.dump());
    json changed = entry;
    changed["size"] = value;
    EXPECT_FALSE(ReceiveHistoryEntry::fromJson(changed));
  }
  json negative = entry;
  negative["timestampMs"] = -1;
  EXPECT_TRUE(ReceiveHistoryEntry::fromJson(negative));
}

TEST(ModelJsonTest, AStoredListWithOneUnreadableEntryIsUnreadable) {
  EXPECT_FALSE(decodeFavorites(QByteArrayLiteral("[{\"fingerprint\":\"a\"}]")));
  EXPECT_FALSE(decodeFavorites(QByteArrayLiteral("{}")));
  EXPECT_FALSE(decodeFavorites(QByteArrayLiteral("[] trailing")));
  EXPECT_FALSE(decodeHistory(QByteArray()));
}

// The history keeps at most 64 KiB of a received text, cut at a character
// and marked with "…", and a text cut once stays as it is.
TEST(ModelValuesTest, HistoryTextsAreCutToTheirLimitAtACharacter) {
  const qsizetype limit = ReceiveHistoryEntry::maxTextBytes;
  const QString ellipsis(QChar(0x2026));
  const QString euro(QChar(0x20AC));                          // three UTF-8 bytes
  const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");  // four bytes, two UTF-16 units
  struct Case {
    const char* what;
    QString text;
    QString kept;
  };
  const Case cases[] = {
      {"short", QStringLiteral("hello"), QStringLiteral("hello")},
      {"empty", QString(), QString()},
      {"exactly the limit", QString(limit, u'a'), QString(limit, u'a')},
      {"one byte more", QString(limit + 1, u'a'), QString(limit - 3, u'a') + ellipsis},
      {"12 MiB", QString(12 * 1024 * 1024, u'b'), QString(limit - 3, u'b') + ellipsis},
      // 21844 euro signs are 65532 bytes: the mark fits after 21844 of them,
      // not after a part of the next.
      {"three-byte characters", euro.repeated(30000), euro.repeated(21844) + ellipsis},
      // 16383 clefs are 65532 bytes; the last whole one before the mark.
      {"four-byte characters", clef.repeated(20000), clef.repeated(16383) + ellipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString kept = ReceiveHistoryEntry::historyText(c.text);
    EXPECT_EQ(kept.size(), c.kept.size());
    EXPECT_TRUE(kept == c.kept);
    EXPECT_LE(kept.toUtf8().size(), limit);
    EXPECT_TRUE(ReceiveHistoryEntry::historyText(kept) == kept);
  }
  ReceiveHistoryEntry entry = historyEntry(true);
  entry.textContent = QString(limit * 2, u'c');
  EXPECT_EQ(entry.withHistoryText().textContent, QString(limit - 3, u'c') + ellipsis);
  EXPECT_EQ(entry.withHistoryText().size, entry.size);
  EXPECT_EQ(historyEntry(false).withHistoryText(), historyEntry(false));
}

// The names an entry repeats from the sender (file name, file type, sender)
// are kept to 1 KiB each, cut and marked like texts; the saved path, which is
// the file's own, stays whole.
TEST(ModelValuesTest, HistoryNamesAreCutToTheirLimitAndThePathStaysWhole) {
  const qsizetype limit = ReceiveHistoryEntry::maxNameBytes;
  const QString ellipsis(QChar(0x2026));
  ReceiveHistoryEntry entry = historyEntry(false);
  entry.fileName = QString(8192, u'n');
  entry.fileType = QString(limit + 1, u't');
  entry.senderAlias = QString(4 * 1024 * 1024, u'a');
  entry.savedPath = QStringLiteral("/home/user/Downloads/") + QString(2000, u'p');
  const ReceiveHistoryEntry kept = entry.withHistoryText();
  EXPECT_TRUE(kept.fileName == QString(limit - 3, u'n') + ellipsis);
  EXPECT_TRUE(kept.fileType == QString(limit - 3, u't') + ellipsis);
  EXPECT_TRUE(kept.senderAlias == QString(limit - 3, u'a') + ellipsis);
  EXPECT_EQ(kept.savedPath, entry.savedPath);
  EXPECT_EQ(kept.withHistoryText(), kept);
  EXPECT_TRUE(ReceiveHistoryEntry::historyName(QString(limit, u'x')) == QString(limit, u'x'));
}

TEST(ModelValuesTest, VisualIdIsTheLastPieceOfTheFirstHost) {
  struct Case {
    std::optional<QString> host;  // nullopt: no channel
    QString expected;
  };
  const Case cases[] = {
      {std::nullopt, QStringLiteral("?")},
      {QStringLiteral("192.168.1.23"), QStringLiteral("23")},
      {QStringLiteral("10.0.0.7"), QStringLiteral("7")},
      {QStringLiteral("fe80::1"), QStringLiteral("fe80::1")},
      {QStringLiteral("."), QStringLiteral("?")},
      {QStringLiteral("..."), QStringLiteral("?")},
      {QString(), QStringLiteral("?")},
      {QStringLiteral("host.local."), QStringLiteral("local")},
      {QStringLiteral("printer"), QStringLiteral("printer")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.value_or(QStringLiteral("<none>")).toStdString());
    PeerDevice device;
    if (c.host) {
      device.channels.append({*c.host, 53317, ProtocolMode::https, QStringLiteral("untested")});
      device.channels.append({QStringLiteral("10.9.9.9"), 1, ProtocolMode::http, QString()});
    }
    EXPECT_EQ(device.visualId(), c.expected);
  }
}

TEST(ModelValuesTest, TransferredBytesCountsEachRowByItsStatus) {
  ActiveTransferState transfer;
  EXPECT_EQ(transfer.transferredBytes(), 0);
  auto row = [](qint64 total, qint64 done, FileTransferStatus status) {
    TransferFileProgress progress;
    progress.totalBytes = total;
    progress.transferredBytes = done;
    progress.status = status;
    return progress;
  };
  transfer.files = {row(100, 150, FileTransferStatus::transferring),
                    row(50, 10, FileTransferStatus::finished),
                    row(70, 70, FileTransferStatus::skipped)};
  EXPECT_EQ(transfer.transferredBytes(), 150);
  transfer.files.append(row(40, 5, FileTransferStatus::failed));
  transfer.files.append(row(40, 0, FileTransferStatus::queued));
  EXPECT_EQ(transfer.transferredBytes(), 155);
}

TEST(ModelValuesTest, CopiesShareNothing) {
  ActiveTransferState a;
  a.files.append(TransferFileProgress{});
  ActiveTransferState b = a;
  b.files[0].transferredBytes = 9;
  EXPECT_EQ(a.files[0].transferredBytes, 0);
  EXPECT_NE(a, b);
}

TEST(ModelEnumTest, TextValuesConvertExactly) {
  EXPECT_EQ(protocolModeFromText(QStringLiteral("HTTP")), ProtocolMode::http);
  EXPECT_EQ(protocolModeFromText(QStringLiteral("HTTPS")), ProtocolMode::https);
  const char* notProtocols[] = {"http", "https", "Https", "HTTPS ", ""};
  for (const char* text : notProtocols) {
    EXPECT_EQ(protocolModeFromText(QString::fromLatin1(text)), std::nullopt) << text;
  }
  EXPECT_EQ(appLanguageFromText(QStringLiteral("system")), AppLanguage::system);
  EXPECT_EQ(appLanguageFromText(QStringLiteral("EN")), std::nullopt);
  EXPECT_EQ(quickSaveModeFromText(QStringLiteral("Favorites")), std::nullopt);
  EXPECT_EQ(toText(ProtocolMode::https), QStringLiteral("HTTPS"));
  EXPECT_EQ(id(WebShareContext::receiveFromWeb), QStringLiteral("receive"));
  EXPECT_EQ(id(WebShareContext::sendViaWeb), QStringLiteral("send"));

  ASSERT_EQ(allAppLanguages.size(), 9u);
  QStringList languages;
  for (AppLanguage language : allAppLanguages) {
    languages << toText(language);
    EXPECT_EQ(appLanguageFromText(toText(language)), language);
  }
  EXPECT_EQ(languages.join(QLatin1Char(',')), QStringLiteral("system,en,vi,zh,ja,ko,fr,de,es"));
  for (auto mode : allQuickSaveModes) EXPECT_EQ(quickSaveModeFromText(toText(mode)), mode);
  for (auto mode : allThemeModes) EXPECT_EQ(themeModeFromText(toText(mode)), mode);
  for (auto mode : allSendModes) EXPECT_EQ(sendModeFromText(toText(mode)), mode);
  for (auto mode : allWebShareModes) EXPECT_EQ(webShareModeFromText(toText(mode)), mode);
  for (auto tab : allMainTabs) EXPECT_EQ(mainTabFromText(toText(tab)), tab);
}

}  // namespace
}  // namespace zelvo
