// The receive part and the history part on their own, over a context of
// their own: server events written as the engine writes them, answers taken
// by the scripted engine, texts read back on the Compute lane, and the
// history written by the Disk lane's one writer into a real settings file.
#include "scripted_store_fixture.hpp"

#include "history/history_state.hpp"
#include "receiving/receiving.hpp"
#include "receiving/received_text_file.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

using namespace zelvo;
using namespace store_test;
using nlohmann::json;

namespace {

QList<ReceiveHistoryEntry> storedHistory(const Installation& installation) {
  auto defaults = std::make_shared<platform::UserDefaults>(installation.defaults->filePath());
  return AppPreferences(defaults, nullptr, nullptr).loadHistory();
}

ReceiveHistoryEntry historyEntry(int n) {
  ReceiveHistoryEntry entry;
  entry.id = QStringLiteral("id-%1").arg(n);
  entry.fileName = QStringLiteral("file-%1.txt").arg(n);
  entry.fileType = QStringLiteral("text");
  entry.size = n;
  entry.senderAlias = QStringLiteral("Peer");
  entry.timestampMs = 1000 + n;
  entry.savedPath = QStringLiteral("/tmp/file-%1.txt").arg(n);
  return entry;
}

// A context over a settings file of the test's own.
class PartOnItsOwn : public ::testing::Test {
 protected:
  PartOnItsOwn() {
    ZelvoStoreEnvironment environment;
    environment.preferences = installation.preferences();
    environment.monotonicClock = [this] { return now; };
    context = std::make_unique<StoreContext>(std::move(environment));
  }
  // As the store goes: the lanes are closed, then what is pending written.
  void closeLanes() { context->lanes().close(); }

  Installation installation;
  std::int64_t now = 5000;
  std::unique_ptr<StoreContext> context;
};

class HistoryPart : public PartOnItsOwn {
 protected:
  HistoryPart() : history(std::make_unique<HistoryState>(*context, nullptr)) {}
  ~HistoryPart() override {
    closeLanes();
    history.reset();
  }
  std::unique_ptr<HistoryState> history;
};

// A burst of received entries is not written on the GUI thread, and not one
// write per entry: the writer takes the newest list; a list handed over
// while others wait replaces them. The other settings stay.
TEST_F(HistoryPart, ABurstIsWrittenByTheDiskLaneNewestListLast) {
  AppSettings settings = installation.preferences()->loadSettings();
  settings.alias = QStringLiteral("Quiet Otter");
  installation.preferences()->saveSettings(settings);

  QList<ReceiveHistoryEntry> expected;
  for (int n = 0; n < 200; ++n) {
    history->addReceived(historyEntry(n));
    expected.prepend(historyEntry(n).withHistoryText());
  }
  expected = expected.mid(0, AppPreferences::maxHistoryEntries);
  EXPECT_EQ(history->records(), expected);
  // Handed over a moment later, not while the burst runs.
  EXPECT_TRUE(storedHistory(installation).isEmpty());
  ASSERT_TRUE(waitUntil([&] { return storedHistory(installation) == expected; }));
  EXPECT_EQ(installation.preferences()->loadSettings().alias, QStringLiteral("Quiet Otter"));
}

// Deleting and clearing hand the list over at once; the newest list wins
// over one still pending, so a deleted entry never comes back.
TEST_F(HistoryPart, DeletingAndClearingWinOverAPendingList) {
  struct Case {
    const char* name;
    std::function<void(HistoryState&)> change;
    QList<ReceiveHistoryEntry> stored;
  };
  const Case cases[] = {
      {"delete", [](HistoryState& h) { h.deleteHistoryEntry(QStringLiteral("id-1")); },
       {historyEntry(2), historyEntry(0)}},
      {"clear", [](HistoryState& h) { h.clearHistory(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    history->setEntries({});
    for (int n = 0; n < 3; ++n) history->addReceived(historyEntry(n));
    c.change(*history);
    EXPECT_EQ(history->records(), c.stored);
    context->lanes().waitForIdle();
    EXPECT_EQ(storedHistory(installation), c.stored);
  }
}

// What is still waiting when the application quits is written at its end,
// after the lanes are closed: the entry waiting for its moment, and the list
// handed over once the lanes took no more work.
TEST_F(HistoryPart, WhatIsPendingIsWrittenAtShutdown) {
  history->addReceived(historyEntry(0));
  history->addReceived(historyEntry(1));
  closeLanes();
  history->storeNow();
  EXPECT_TRUE(storedHistory(installation).isEmpty());
  history->flush();
  EXPECT_EQ(storedHistory(installation),
            (QList<ReceiveHistoryEntry>{historyEntry(1), historyEntry(0)}));

  // A part made anew reads it back.
  auto reopened = std::make_unique<HistoryState>(*context, nullptr);
  EXPECT_EQ(reopened->records().size(), 2);
}

// The receive part over the scripted engine: a server of a made-up handle,
// the save folder in the test's own folder.
class ReceivingPart : public PartOnItsOwn {
 protected:
  void SetUp() override {
    ZelvoBridge::setEngine(&script.functions());
    targets->setSaveDirectory(installation.folder.path() + QStringLiteral("/saved"));
    Receiving::Links links;
    links.serverHandle = [] { return serverHandle; };
    links.discoveryHandle = [] { return std::int64_t(-1); };
    links.quickSave = [this] { return quickSave; };
    links.favorites = [] { return QList<FavoriteDevice>{}; };
    links.sharedItems = [] { return QList<SelectedSendItem>{}; };
    links.peerCancelledSend = [this](const QString& id) { cancelled.append(id); };
    links.listenerFailed = [this](const QString& error) { failures.append(error); };
    receiving = std::make_unique<Receiving>(*context, &transfer, &request, history.get(), targets,
                                            std::move(links), nullptr);
  }
  void TearDown() override {
    closeLanes();
    receiving.reset();
    targets->clear();
    history.reset();
    ZelvoBridge::setEngine(nullptr);
  }

  void send(const json& event) { receiving->handleServerEvent(event); }

  static json offer(const std::string& session, json files) {
    return {{"type", "prepareUpload"}, {"sessionId", session}, {"ip", "127.0.0.9"},
            {"alias", "Peer"},         {"version", "2.1"},     {"deviceModel", nullptr},
            {"deviceType", "DESKTOP"}, {"fingerprint", "PEER"}, {"senderFingerprint", nullptr},
            {"port", 1},               {"protocol", "HTTP"},   {"files", std::move(files)}};
  }
  static json record(const std::string& id, const std::string& name, std::int64_t size,
                     const std::string& type) {
    json file = {{"id", id}, {"fileName", name}, {"size", size}, {"fileType", type}};
    if (type == "text") file["preview"] = "preview";
    return file;
  }
  static json result(const std::string& session, const std::string& id) {
    return {{"type", "receiveFileResult"}, {"sessionId", session}, {"fileId", id},
            {"success", true},             {"error", nullptr}};
  }
  // The path the part handed the engine for the file.
  std::optional<std::string> answeredPath(const std::string& fileId) {
    for (const auto& answer : script.answers()) {
      if (answer.kind == "file_upload" && answer.fileId == fileId) return answer.value;
    }
    return std::nullopt;
  }

  static constexpr std::int64_t serverHandle = 7;
  ScriptedEngine script;
  QuickSaveMode quickSave = QuickSaveMode::off;
  QStringList cancelled, failures;
  ActiveTransfer transfer{nullptr};
  IncomingRequest request{nullptr};
  std::unique_ptr<HistoryState> history = std::make_unique<HistoryState>(*context, nullptr);
  std::shared_ptr<ReceiveTargets> targets = std::make_shared<ReceiveTargets>();
  std::unique_ptr<Receiving> receiving;
};

// How an offer is answered: shown and then accepted or declined, or taken by
// quick save without being shown.
TEST_F(ReceivingPart, OffersAreAnsweredAsTheUserOrQuickSaveSays) {
  struct Case {
    const char* name;
    QuickSaveMode quickSave;
    std::function<void(Receiving&)> respond;  // none: never shown
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"accepted", QuickSaveMode::off, [](Receiving& r) { r.respondToIncomingRequest(true); },
       R"(["a","b"])"},
      {"one unticked", QuickSaveMode::off,
       [](Receiving& r) {
         r.setIncomingFileSelected(QStringLiteral("a"), false);
         r.respondToIncomingRequest(true);
       },
       R"(["b"])"},
      {"none ticked", QuickSaveMode::off,
       [](Receiving& r) {
         r.setIncomingFileSelected(QStringLiteral("a"), false);
         r.setIncomingFileSelected(QStringLiteral("b"), false);
         r.respondToIncomingRequest(true);
       },
       std::nullopt},
      {"declined", QuickSaveMode::off, [](Receiving& r) { r.respondToIncomingRequest(false); },
       std::nullopt},
      {"quick save", QuickSaveMode::on, nullptr, R"(["a","b"])"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string session = "S" + std::to_string(n++);
    quickSave = c.quickSave;
    transfer.show(std::nullopt);
    send(offer(session, {{"a", record("a", "a.bin", 3, "other")},
                         {"b", record("b", "b.bin", 4, "other")}}));
    EXPECT_EQ(request.active(), c.respond != nullptr);
    if (c.respond) c.respond(*receiving);
    EXPECT_FALSE(request.active());
    ASSERT_TRUE(script.waitForAnswers(std::size_t(n)));
    const auto answer = script.answers().back();
    EXPECT_EQ(answer.kind, "prepare_upload");
    EXPECT_EQ(answer.sessionId, session);
    ASSERT_EQ(answer.value.has_value(), c.answer.has_value());
    if (c.answer) EXPECT_EQ(json::parse(*answer.value), json::parse(*c.answer));
    EXPECT_EQ(transfer.active(), c.answer.has_value());
    if (c.answer) EXPECT_EQ(transfer.record()->files.size(), json::parse(*c.answer).size());
  }
}

// A received text is read back from its private file on the Compute lane:
// the event returns before the text is read, and the text reaches its row
// and the history only once the lane's job has come back to the GUI thread.
// The private file goes then.
TEST_F(ReceivingPart, AReceivedTextIsPublishedAfterTheLaneHasReadIt) {
  const std::string text(64 * 1024, 'x');
  const json file = record("t", "note", std::int64_t(text.size()), "text");
  send(offer("S", {{"t", file}}));
  receiving->respondToIncomingRequest(true);
  send({{"type", "fileUpload"}, {"sessionId", "S"}, {"fileId", "t"}, {"file", file}});
  const auto path = answeredPath("t");
  ASSERT_TRUE(path);
  const QString privateFile = QString::fromStdString(*path);
  ASSERT_TRUE(privateFile.startsWith(*transfer::ReceivedTextFile::folder()));
  {
    QFile written(privateFile);
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.write(text.data(), qint64(text.size()));
  }

  send(result("S", "t"));
  // Nothing is published until the GUI thread hears the lane's result.
  EXPECT_EQ(transfer.record()->files[0].textContent, QString("preview"));
  EXPECT_TRUE(history->records().isEmpty());
  context->lanes().pool(WorkLanes::Lane::Compute).waitForDone();
  EXPECT_TRUE(history->records().isEmpty());
  // The session's end may overtake the text's reading.
  send({{"type", "sessionEnd"}, {"sessionId", "S"}, {"reason", "finished"}});

  ASSERT_TRUE(waitUntil([&] { return !history->records().isEmpty(); }));
  const auto row = transfer.record()->files[0];
  EXPECT_EQ(row.textContent, QString::fromStdString(text));
  EXPECT_EQ(row.status, FileTransferStatus::finished);
  EXPECT_EQ(transfer.record()->status, SessionStatus::finished);
  EXPECT_FALSE(history->records().first().savedPath);
  EXPECT_TRUE(history->records().first().textContent);
  EXPECT_FALSE(QFile::exists(privateFile));
}

// A text read after its transfer was closed still makes its history entry,
// and leaves the transfer alone.
TEST_F(ReceivingPart, ATextReadAfterItsTransferWasClosedStillEntersTheHistory) {
  const json file = record("t", "note", 5, "text");
  send(offer("S", {{"t", file}}));
  receiving->respondToIncomingRequest(true);
  send({{"type", "fileUpload"}, {"sessionId", "S"}, {"fileId", "t"}, {"file", file}});
  const auto path = answeredPath("t");
  ASSERT_TRUE(path);
  {
    QFile written(QString::fromStdString(*path));
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.write("hello");
  }
  send(result("S", "t"));
  transfer.show(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return !history->records().isEmpty(); }));
  EXPECT_EQ(history->records().first().textContent, QString("hello"));
  EXPECT_FALSE(transfer.active());
}

// Events that are not the receive road's own go where they belong.
TEST_F(ReceivingPart, CancelsAndListenerFailuresAreHandedOn) {
  send({{"type", "cancelReceived"}, {"sessionId", "X"}});
  send({{"type", "listenerFailed"}, {"error", "gone"}});
  send({{"type", "listenerFailed"}});
  EXPECT_EQ(cancelled, QStringList{"X"});
  EXPECT_EQ(failures, (QStringList{"gone", "Server stopped"}));
}

}  // namespace
