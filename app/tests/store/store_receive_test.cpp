// The receive road of one real store, driven by server events written as the
// engine writes them: progress and speed on an injected clock, save targets,
// received texts, favourites, and the rule that receive events touch only
// the receiving transfer of their own session.
#include "private_network.hpp"
#include "transfer_store_support.hpp"

#include "files/file_helper.h"
#include "receiving/received_text_file.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>

#include <iostream>

#include <nlohmann/json.hpp>

using namespace zelvo;
using namespace store_test;
using nlohmann::json;

namespace {

QByteArray text(const json& event) { return QByteArray::fromStdString(event.dump()); }

json prepareUpload(const std::string& session, json files, json extra = json::object()) {
  json event = {{"type", "prepareUpload"}, {"sessionId", session}, {"ip", "127.0.0.9"},
                {"alias", "Peer"},         {"version", "2.1"},     {"deviceModel", nullptr},
                {"deviceType", "DESKTOP"}, {"fingerprint", "PEER"}, {"senderFingerprint", nullptr},
                {"port", 1},               {"protocol", "HTTP"},   {"files", std::move(files)}};
  for (auto& [key, value] : extra.items()) event[key] = value;
  return event;
}

json fileRecord(const std::string& id, const std::string& name, std::int64_t size,
                const std::string& type = "other") {
  json record = {{"id", id}, {"fileName", name}, {"size", size}, {"fileType", type}};
  // A text message carries its text as the preview.
  if (type == "text") record["preview"] = "hello";
  return record;
}

json fileUpload(const std::string& session, const std::string& id, const json& file) {
  return {{"type", "fileUpload"}, {"sessionId", session}, {"fileId", id}, {"file", file}};
}

json result(const std::string& session, const std::string& id, bool success,
            json error = nullptr) {
  return {{"type", "receiveFileResult"}, {"sessionId", session}, {"fileId", id},
          {"success", success},          {"error", error}};
}

json progress(const std::string& session, const std::string& id, std::int64_t bytes) {
  return {{"type", "receiveProgress"}, {"sessionId", session}, {"fileId", id}, {"bytes", bytes}};
}

class ReceiveEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inPrivateNetwork()) GTEST_SKIP() << "needs a network namespace of its own";
    receiver = std::make_unique<TestStore>("Receiver", 0, [this](AppSettings& s) { tweak(s); },
                                           [this] { return now; });
    ASSERT_TRUE(receiver->waitRunning());
  }
  virtual void tweak(AppSettings&) {}
  // The event, and for a file's result what it started: a received text is
  // read on the Compute lane and published once the lane's result is back on
  // this thread (a posted event; timers do not run here).
  void send(const json& event) {
    receiver->store->handleServerEventJson(text(event));
    if (event.value("type", "") != "receiveFileResult") return;
    receiver->store->context().lanes().pool(WorkLanes::Lane::Compute).waitForDone();
    QCoreApplication::sendPostedEvents();
  }
  const ActiveTransferState& transfer() { return *receiver->store->activeTransfer(); }

  std::int64_t now = 100000;
  std::unique_ptr<TestStore> receiver;
};

TEST_F(ReceiveEvents, ProgressSpeedAndLateCounts) {
  send(prepareUpload("S", {{"a", fileRecord("a", "a.bin", 4000000)},
                           {"b", fileRecord("b", "b.bin", 4000)}}));
  ASSERT_TRUE(receiver->store->activeTransfer());
  EXPECT_FALSE(receiver->store->incomingRequest());
  EXPECT_EQ(transfer().status, SessionStatus::transferring);
  EXPECT_EQ(transfer().files.size(), 2);

  struct Step {
    std::int64_t after;
    const char* file;
    std::int64_t bytes;
    std::int64_t shownBytes;
    std::int64_t speed;
  };
  const Step steps[] = {
      {100, "a", 10000, 10000, 0},        // two counts 100 ms apart: no new speed
      {100, "a", 20000, 20000, 0},
      {300, "a", 1000000, 1000000, 2000000},  // 500 ms after the reset, 1,000,000 more
      {399, "a", 1500000, 1500000, 2000000},  // 399 ms: the speed stays
      {1, "b", 5000, 4000, 1260000},      // capped at its size; a sample 400 ms after the last
  };
  int changes = 0;
  QObject::connect(receiver->store->transfers()->activeTransfer(), &ActiveTransfer::changed,
                   [&changes] { ++changes; });
  for (const auto& step : steps) {
    now += step.after;
    send(progress("S", step.file, step.bytes));
    const auto& row = transfer().files[QString(step.file) == "a" ? 0 : 1];
    EXPECT_EQ(row.transferredBytes, step.shownBytes) << step.file << " +" << step.after;
    if (QString(step.file) == "a") {
      EXPECT_EQ(transfer().speedBytesPerSec, step.speed) << step.after;
    }
  }
  // The last sample: 504,000 bytes in 400 ms.
  EXPECT_EQ(transfer().speedBytesPerSec, 504000 * 1000 / 400);
  // Changes of counts are told at most once per interval: the last one, 1 ms
  // after the one before, is told when the interval is up, and only once.
  EXPECT_EQ(changes, 4);
  EXPECT_TRUE(waitUntil([&] { return changes == 5; }, 2000));
  QTest::qWait(3 * ZelvoStore::transferNotifyIntervalMs);
  EXPECT_EQ(changes, 5);

  // A count that arrives after the file's result never lowers the row.
  send(result("S", "b", true));
  send(progress("S", "b", 10));
  EXPECT_EQ(transfer().files[1].status, FileTransferStatus::finished);
  EXPECT_EQ(transfer().files[1].transferredBytes, 4000);
}

TEST_F(ReceiveEvents, ASessionOfManyFilesIsToldInFewNotices) {
  json files = json::object();
  for (int i = 0; i < 2000; ++i) {
    const std::string id = "f" + std::to_string(i);
    files[id] = fileRecord(id, id + ".bin", 10);
  }
  send(prepareUpload("S", files));
  int changes = 0;
  QObject::connect(receiver->store->transfers()->activeTransfer(), &ActiveTransfer::changed,
                   [&changes] { ++changes; });
  // Counts and results of every file within one interval of the clock: the
  // rows change at once, the watchers hear of them once the interval is up.
  for (int i = 0; i < 2000; ++i) {
    const std::string id = "f" + std::to_string(i);
    send(progress("S", id, 10));
    send(result("S", id, true));
  }
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(transfer().files.last().status, FileTransferStatus::finished);
  EXPECT_TRUE(waitUntil([&] { return changes == 1; }, 2000));
  // The session's end is told at once.
  send(json{{"type", "sessionEnd"}, {"sessionId", "S"}, {"reason", "finished"}});
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(transfer().status, SessionStatus::finished);
}

TEST_F(ReceiveEvents, EventsOfAnotherSessionLeaveTheTransferAlone) {
  send(prepareUpload("S", {{"a", fileRecord("a", "a.bin", 100)}}));
  const ActiveTransferState before = transfer();
  send(progress("OTHER", "a", 50));
  send(result("OTHER", "a", false, "boom"));
  send(json{{"type", "sessionEnd"}, {"sessionId", "OTHER"}, {"reason", "cancelled"}});
  send(fileUpload("OTHER", "a", fileRecord("a", "a.bin", 100)));
  EXPECT_EQ(transfer(), before);

  send(json{{"type", "sessionEnd"}, {"sessionId", "S"}, {"reason", "cancelled"}});
  EXPECT_EQ(transfer().status, SessionStatus::cancelled);
  EXPECT_TRUE(transfer().endTimeMs);
}

TEST_F(ReceiveEvents, PendingTargetsOfOneNameNeverShareAPath) {
  send(prepareUpload("S", {{"1", fileRecord("1", "same.txt", 3)},
                           {"2", fileRecord("2", "same.txt", 3)},
                           {"3", fileRecord("3", "dir/same.txt", 3)},
                           {"4", fileRecord("4", "dir/same.txt", 3)}}));
  // The engine has written nothing yet when the later targets are chosen.
  for (const char* id : {"1", "2", "3", "4"}) {
    const bool inDir = QString(id) == "3" || QString(id) == "4";
    send(fileUpload("S", id, fileRecord(id, inDir ? "dir/same.txt" : "same.txt", 3)));
  }
  for (const char* id : {"1", "2", "3", "4"}) send(result("S", id, true));
  QStringList paths;
  for (const auto& entry : receiver->store->history()) {
    ASSERT_TRUE(entry.savedPath);
    paths << QDir(receiver->saveDir).relativeFilePath(*entry.savedPath);
  }
  paths.sort();
  EXPECT_EQ(paths, QStringList({"dir/same (1).txt", "dir/same.txt", "same (1).txt", "same.txt"}));
}

TEST_F(ReceiveEvents, ReceivedTextPassesThroughAnOpaquePrivateFile) {
  const QString folder = *transfer::ReceivedTextFile::folder();
  ASSERT_TRUE(filesBelow(folder).isEmpty());
  const std::string evilId = "../../../escape";
  send(prepareUpload("S", {{evilId, fileRecord(evilId, "note", 5, "text")},
                           {"t2", fileRecord("t2", "note2", 5, "text")}}));
  send(fileUpload("S", evilId, fileRecord(evilId, "note", 5, "text")));
  send(fileUpload("S", "t2", fileRecord("t2", "note2", 5, "text")));
  const QStringList made = filesBelow(folder);
  ASSERT_EQ(made.size(), 2);
  for (const auto& name : made) {
    EXPECT_TRUE(QRegularExpression("^[0-9a-f-]{36}\\.txt$").match(name).hasMatch()) << name.toStdString();
  }
  EXPECT_TRUE(filesBelow(QDir::tempPath()).filter("zelvo_recv_").isEmpty());
  // The engine writes the bytes; the result reads them back and deletes the file.
  writeFile(folder + "/" + made[0], "hello");
  writeFile(folder + "/" + made[1], "hello");
  send(result("S", evilId, true));
  EXPECT_EQ(filesBelow(folder).size(), 1);
  const auto& entry = receiver->store->history().first();
  EXPECT_EQ(entry.textContent, QString("hello"));
  EXPECT_FALSE(entry.savedPath);
  EXPECT_EQ(transfer().files[0].textContent, QString("hello"));

  // The other never gets a result: it goes at shutdown at the latest.
  send(json{{"type", "sessionEnd"}, {"sessionId", "S"}, {"reason", "finished"}});
  receiver->store->shutdown();
  EXPECT_TRUE(filesBelow(folder).isEmpty());
}

// Peers decide how long their texts are; the history (stored in the settings
// file) keeps a bounded beginning of each, so the file stays small. Twenty
// texts of 12 MiB once made it 239 MB; texts that long are now files, and the
// longest texts that are still read back make the same point.
TEST_F(ReceiveEvents, TwentyLargeTextsLeaveTheSettingsFileSmall) {
  const QString folder = *transfer::ReceivedTextFile::folder();
  const qsizetype size = transfer::ReceivedTextFile::maxBytes;
  const qsizetype limit = ReceiveHistoryEntry::maxTextBytes;
  for (int n = 0; n < 20; ++n) {
    const std::string session = "S" + std::to_string(n);
    json record = fileRecord("t", "note", size, "text");
    send(prepareUpload(session, {{"t", record}}));
    send(fileUpload(session, "t", record));
    const QStringList made = filesBelow(folder);
    ASSERT_EQ(made.size(), 1);
    writeFile(folder + "/" + made[0], QByteArray(size, char('a' + n)));
    send(result(session, "t", true));
    send(json{{"type", "sessionEnd"}, {"sessionId", session}, {"reason", "finished"}});
    // What the transfer shows is the whole text; the history keeps its start.
    ASSERT_EQ(transfer().files[0].textContent->size(), size);
    const auto& entry = receiver->store->history().first();
    EXPECT_EQ(entry.size, size);
    EXPECT_EQ(entry.textContent, QString(limit - 3, QChar(u'a' + n)) + QChar(0x2026));
  }
  const QString settingsPath = receiver->dir.filePath("settings.cbor");
  // The store goes, and its history writer writes the last list.
  receiver->store.reset();
  const qint64 stored = QFileInfo(settingsPath).size();
  std::cout << "settings file after twenty texts of " << size << " bytes: " << stored << " bytes" << std::endl;
  RecordProperty("settingsFileBytes", std::to_string(stored));
  EXPECT_LT(stored, 21 * limit);

  auto defaults = std::make_shared<zelvo::platform::UserDefaults>(settingsPath);
  const auto history = zelvo::AppPreferences(defaults, nullptr, nullptr).loadHistory();
  ASSERT_EQ(history.size(), 20);
  EXPECT_EQ(history.first().textContent, QString(limit - 3, QChar(u'a' + 19)) + QChar(0x2026));
}

// The folder texts pass through lies in the runtime folder, a file system
// held in memory: a "text" that declares more than a message needs goes to
// the save folder as an ordinary file (the engine writes no more bytes than
// the record declares). A text of 200 MiB once filled the runtime folder.
TEST_F(ReceiveEvents, OnlyTextsOfAMessagesSizePassThroughTheRuntimeFolder) {
  const QString folder = *transfer::ReceivedTextFile::folder();
  const std::int64_t bound = transfer::ReceivedTextFile::maxBytes;
  struct Case {
    std::int64_t size;
    bool inRuntimeFolder;
  };
  const Case cases[] = {{5, true}, {bound, true}, {bound + 1, false}, {200LL << 20, false},
                        {-1, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string session = "S" + std::to_string(n);
    const std::string name = "message" + std::to_string(n++);
    const json record = fileRecord("t", name, c.size, "text");
    send(prepareUpload(session, {{"t", record}}));
    send(fileUpload(session, "t", record));
    const QStringList made = filesBelow(folder);
    ASSERT_EQ(made.size(), c.inRuntimeFolder ? 1 : 0);
    if (c.inRuntimeFolder) writeFile(folder + "/" + made[0], "hello");
    send(result(session, "t", true));
    send(json{{"type", "sessionEnd"}, {"sessionId", session}, {"reason", "finished"}});
    const auto& entry = receiver->store->history().first();
    if (c.inRuntimeFolder) {
      EXPECT_FALSE(entry.savedPath);
      EXPECT_EQ(entry.textContent, QString("hello"));
    } else {
      EXPECT_EQ(entry.savedPath, receiver->saveDir + "/" + QString::fromStdString(name));
      EXPECT_FALSE(entry.textContent);
      EXPECT_TRUE(transfer().files[0].savedPath);
    }
    EXPECT_TRUE(filesBelow(folder).isEmpty());
  }
}

// Every history entry repeats the sender's alias and the file's name and
// type, all chosen by the sender: the history keeps each to its bound. One
// offer of fifty empty files from a sender named with 4 MiB once made the
// settings file 210 MB.
TEST_F(ReceiveEvents, FiftyFilesFromALoudSenderLeaveTheSettingsFileSmall) {
  const qsizetype limit = ReceiveHistoryEntry::maxNameBytes;
  const std::string alias(1024 * 1024, 'A');
  const std::string type(8192, 'T');
  json files = json::object();
  for (int n = 0; n < 50; ++n) {
    const std::string id = "f" + std::to_string(n);
    files[id] = fileRecord(id, id + std::string(200, 'n'), 0, type);
  }
  send(prepareUpload("S", files, json{{"alias", alias}}));
  for (auto& [id, record] : files.items()) {
    send(fileUpload("S", id, record));
    send(result("S", id, true));
  }
  send(json{{"type", "sessionEnd"}, {"sessionId", "S"}, {"reason", "finished"}});
  ASSERT_EQ(receiver->store->history().size(), 50);
  for (const auto& entry : receiver->store->history()) {
    EXPECT_TRUE(entry.senderAlias == QString(limit - 3, u'A') + QChar(0x2026));
    EXPECT_TRUE(entry.fileType == QString(limit - 3, u'T') + QChar(0x2026));
  }
  const QString settingsPath = receiver->dir.filePath("settings.cbor");
  receiver->store.reset();
  const qint64 stored = QFileInfo(settingsPath).size();
  EXPECT_LT(stored, 50 * 4 * limit);
  auto defaults = std::make_shared<zelvo::platform::UserDefaults>(settingsPath);
  EXPECT_EQ(zelvo::AppPreferences(defaults, nullptr, nullptr).loadHistory().size(), 50);
}

TEST_F(ReceiveEvents, ATextFileIsSavedAsAFile) {
  json file = fileRecord("f", "notes.txt", 4, "text");
  file.erase("preview");
  send(prepareUpload("S", {{"f", file}}));
  send(fileUpload("S", "f", file));
  writeFile(receiver->saveDir + "/notes.txt", "abcd");
  send(result("S", "f", true));
  const auto& entry = receiver->store->history().first();
  EXPECT_EQ(entry.savedPath, receiver->saveDir + "/notes.txt");
  EXPECT_FALSE(entry.textContent);
  EXPECT_EQ(readFile(receiver->saveDir + "/notes.txt"), "abcd");
}

// Something took a file's name while it came: the engine stored it beside
// that under a numbered name and says where; the row and the history point
// there, never at the other file. A path in another folder is not taken.
TEST_F(ReceiveEvents, AFileStoredUnderANumberedNameIsRecordedWhereItIs) {
  struct Case {
    const char* id;
    QString reported;
    QString recorded;
  };
  const QString dir = receiver->saveDir;
  const Case cases[] = {
      {"a", dir + "/a (1).bin", dir + "/a (1).bin"},
      {"b", dir + "/elsewhere/b (1).bin", dir + "/b.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string session = std::string("S") + c.id;
    const std::string name = std::string(c.id) + ".bin";
    send(prepareUpload(session, {{c.id, fileRecord(c.id, name, 3)}}));
    send(fileUpload(session, c.id, fileRecord(c.id, name, 3)));
    json done = result(session, c.id, true);
    done["savedPath"] = c.reported.toStdString();
    send(done);
    EXPECT_EQ(receiver->store->history().first().savedPath, c.recorded);
    EXPECT_EQ(transfer().files[0].savedPath, c.recorded);
  }
}

// A name that asks for more folders than are made below the save folder
// gets no path: nothing is made for it, and its row says why.
TEST_F(ReceiveEvents, ATooDeepNameIsRefusedAndItsRowSaysWhy) {
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += "a/";
  deep += "x.txt";
  send(prepareUpload("S", {{"d", fileRecord("d", deep, 3)}, {"f", fileRecord("f", "f.txt", 3)}}));
  send(fileUpload("S", "d", fileRecord("d", deep, 3)));
  EXPECT_TRUE(QDir(receiver->saveDir).isEmpty());
  send(result("S", "d", false, "No save target provided"));
  EXPECT_EQ(transfer().files[0].status, FileTransferStatus::failed);
  EXPECT_EQ(transfer().files[0].error, QString::fromLatin1(FileHelper::kPathTooDeep));
  // Another file's failure keeps the engine's text.
  send(fileUpload("S", "f", fileRecord("f", "f.txt", 3)));
  send(result("S", "f", false, "Checksum mismatch"));
  EXPECT_EQ(transfer().files[1].error, QString("Checksum mismatch"));
  EXPECT_TRUE(receiver->store->history().isEmpty());
}

TEST_F(ReceiveEvents, LateResultAfterTheSessionEndStillCounts) {
  send(prepareUpload("S", {{"a", fileRecord("a", "a.bin", 3)}, {"b", fileRecord("b", "b.bin", 3)}}));
  send(fileUpload("S", "a", fileRecord("a", "a.bin", 3)));
  send(fileUpload("S", "b", fileRecord("b", "b.bin", 3)));
  send(result("S", "a", true));
  send(json{{"type", "sessionEnd"}, {"sessionId", "S"}, {"reason", "finished"}});
  EXPECT_EQ(transfer().status, SessionStatus::finished);
  // The last file's result overtaken by the session's end.
  send(result("S", "b", false, "Checksum mismatch"));
  EXPECT_EQ(transfer().status, SessionStatus::finishedWithErrors);
  EXPECT_EQ(transfer().files[1].error, QString("Checksum mismatch"));
  EXPECT_EQ(receiver->store->history().size(), 1);
  EXPECT_EQ(receiver->store->history().first().senderAlias, "Peer");
}

// The engine writes a received file beside its target and moves it there only
// on success, so a failed file has left nothing at its target: whatever is
// there came from elsewhere and stays.
TEST_F(ReceiveEvents, AFailedFileLeavesWhatIsAtItsTargetAlone) {
  send(prepareUpload("S", {{"a", fileRecord("a", "a.bin", 3)}}));
  send(fileUpload("S", "a", fileRecord("a", "a.bin", 3)));
  const QString target = receiver->saveDir + "/a.bin";
  writeFile(target, "put there by another program");
  send(result("S", "a", false, "Checksum mismatch"));
  EXPECT_EQ(transfer().files[0].status, FileTransferStatus::failed);
  EXPECT_EQ(readFile(target), "put there by another program");
  EXPECT_TRUE(receiver->store->history().isEmpty());
}

// A file sent again after a failed check: the retry's target is chosen before
// the failure's result is read, and the retry's file is already in place when
// that result comes. The failure ends the first attempt only.
TEST_F(ReceiveEvents, ARetryKeepsItsFileAndItsHistoryWhateverOrderTheResultsCome) {
  send(prepareUpload("S", {{"a", fileRecord("a", "a.bin", 3)}}));
  send(fileUpload("S", "a", fileRecord("a", "a.bin", 3)));
  send(fileUpload("S", "a", fileRecord("a", "a.bin", 3)));
  const QString retried = receiver->saveDir + "/a (1).bin";
  writeFile(retried, "abc");
  send(result("S", "a", false, "Checksum mismatch"));
  send(result("S", "a", true));
  EXPECT_EQ(readFile(retried), "abc");
  ASSERT_EQ(receiver->store->history().size(), 1);
  EXPECT_EQ(receiver->store->history().first().savedPath, retried);
  EXPECT_EQ(transfer().files[0].status, FileTransferStatus::finished);
  EXPECT_EQ(transfer().files[0].savedPath, retried);
}

TEST_F(ReceiveEvents, UnreadableEventsAreIgnored) {
  const auto before = receiver->store->activeTransfer();
  for (const char* bad : {"", "[]", "{}", R"({"type":7})", R"({"type":"nope"})",
                          R"({"type":"fileUpload","sessionId":"S"})", "{\"type\":\"prepareUpload\""}) {
    receiver->store->handleServerEventJson(bad);
  }
  EXPECT_EQ(receiver->store->activeTransfer(), before);
  EXPECT_FALSE(receiver->store->incomingRequest());
  receiver->store->handleServerEventJson(R"({"type":"listenerFailed","error":null})");
  EXPECT_FALSE(receiver->store->serverRunning());
  EXPECT_EQ(receiver->store->serverError(), QString("Server stopped"));
}

class FavouriteReceive : public ReceiveEvents {
 protected:
  void tweak(AppSettings& s) override { s.quickSave = QuickSaveMode::favorites; }
};

TEST_F(FavouriteReceive, QuickSaveTrustsOnlyTheProvenFingerprint) {
  PeerDevice favourite;
  favourite.alias = "Fav";
  favourite.fingerprint = "ABCDEF";
  favourite.channels = {{"127.0.0.5", 3333, ProtocolMode::https, "untested"}};
  receiver->store->toggleFavorite(favourite);
  ASSERT_TRUE(receiver->store->isFavorite("abcdef"));

  struct Case {
    const char* name;
    json claimed;
    json proven;
    bool acceptedAtOnce;
  };
  const Case cases[] = {
      // Every announcement broadcasts the favourite's fingerprint: over plain
      // HTTP anyone can state it, so a claim never passes for a favourite.
      {"plain HTTP: a favourite's fingerprint claimed", "ABCDEF", nullptr, false},
      {"HTTPS: the certificate's fingerprint in another letter case", "x", "abcdef", true},
      {"HTTPS: the certificate's fingerprint", "ABCDEF", "ABCDEF", true},
      {"HTTPS: a favourite's name claimed by another certificate", "ABCDEF", "0123", false},
      {"a stranger", "0123", nullptr, false},
  };
  int session = 0;
  for (const auto& c : cases) {
    const std::string id = "S" + std::to_string(++session);
    // An offer taken at once is never shown, not even for a moment (its
    // sheet would be built only to go again).
    QSignalSpy asked(receiver->store->transfers()->incomingRequest(), &IncomingRequest::changed);
    send(prepareUpload(id, {{"a", fileRecord("a", "a.bin", 1)}},
                       {{"fingerprint", c.claimed}, {"senderFingerprint", c.proven}}));
    EXPECT_EQ(!receiver->store->incomingRequest().has_value(), c.acceptedAtOnce) << c.name;
    EXPECT_EQ(asked.count() == 0, c.acceptedAtOnce) << c.name;
    const auto& shown = receiver->store->activeTransfer();
    EXPECT_EQ(shown && shown->sessionId == QString::fromStdString(id), c.acceptedAtOnce) << c.name;
    receiver->store->respondToIncomingRequest(false);
  }
}

}  // namespace
