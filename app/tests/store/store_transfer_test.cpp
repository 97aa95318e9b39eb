// Two real stores on loopback, one sending to the other: what lands in the
// receiver's save folder, the incoming request and its answers, PIN prompts,
// cancels from either side, a browser download share served to curl, and a
// send that must not touch a transfer that is not its own.
#include "private_network.hpp"
#include "store_test_support.hpp"
#include "transfer_store_support.hpp"

#include "receiving/received_text_file.hpp"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QUrl>

#include <future>

using namespace zelvo;
using namespace store_test;

namespace {

QList<QUrl> urlsOf(const QStringList& paths) {
  QList<QUrl> urls;
  for (const auto& path : paths) urls << QUrl::fromLocalFile(path);
  return urls;
}

QString sha256Of(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// curl runs on a thread of its own while the GUI thread keeps turning, so
// the stores can answer the engine's events meanwhile.
CommandResult runBeside(const std::string& command) {
  auto pending = std::async(std::launch::async, [command] { return run(command); });
  waitUntil([&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return pending.get();
}

class TwoStores : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inPrivateNetwork()) GTEST_SKIP() << "needs a network namespace of its own";
  }
  void start(const std::function<void(AppSettings&)>& senderSettings = {},
             const std::function<void(AppSettings&)>& receiverSettings = {}) {
    sender = std::make_unique<TestStore>("Sender", 0, senderSettings);
    receiver = std::make_unique<TestStore>("Receiver", 1, receiverSettings);
    ASSERT_TRUE(sender->waitRunning());
    ASSERT_TRUE(receiver->waitRunning());
  }
  void select(const QStringList& paths, int expectedItems) {
    const auto before = sender->store->selectedItems().size();
    sender->store->addUrlsToSelection(urlsOf(paths));
    ASSERT_TRUE(waitUntil([&] {
      return sender->store->selectedItems().size() == before + expectedItems;
    }));
  }
  QString sourceFile(const QString& relative, const QByteArray& bytes) {
    const QString path = sender->dir.filePath("source/" + relative);
    writeFile(path, bytes);
    return path;
  }
  bool bothEnded() {
    return waitUntil([this] { return sender->ended() && receiver->ended(); });
  }
  // Both ended and every file the receiver took has its result: the engine's
  // end of a session can overtake the result of its last file.
  bool bothSettled() {
    return waitUntil([this] {
      if (!sender->ended() || !receiver->ended()) return false;
      for (const auto& row : receiver->store->activeTransfer()->files) {
        if (row.status != FileTransferStatus::finished && row.status != FileTransferStatus::failed) {
          return false;
        }
      }
      return true;
    });
  }

  std::unique_ptr<TestStore> sender;
  std::unique_ptr<TestStore> receiver;
};

TEST_F(TwoStores, QuickSaveReceivesFolderFileTextAndBundleIntact) {
  start();
  const QByteArray a = bytesOf(70000, 1), b = bytesOf(3, 2), photo = bytesOf(1 << 20, 3);
  sourceFile("Album/a.txt", a);
  sourceFile("Album/sub/b.bin", b);
  const QString photoPath = sourceFile("photo.jpg", photo);
  sourceFile("Notes.app/Contents/Info.plist", "<plist/>");
  sourceFile("Notes.app/Contents/MacOS/notes", bytesOf(5000, 4));
  select({sender->dir.filePath("source/Album"), photoPath, sender->dir.filePath("source/Notes.app")},
         4);
  const QString text = QStringLiteral("Meet at the café at 10 — bring the keys");
  sender->store->addTextToSelection("  " + text + "\n");
  ASSERT_EQ(sender->store->selectedItems().size(), 5);
  const auto bundle = sender->store->selectedItems()[3];
  ASSERT_EQ(bundle.fileName, "Notes.app.zip");
  const QByteArray archive = readFile(*bundle.filePath);

  sender->store->sendToDevice(receiver->asPeer(), std::nullopt);
  ASSERT_TRUE(bothSettled());
  EXPECT_EQ(sender->status(), SessionStatus::finished);
  EXPECT_EQ(receiver->status(), SessionStatus::finished);

  EXPECT_EQ(filesBelow(receiver->saveDir),
            QStringList({"Album/a.txt", "Album/sub/b.bin", "Notes.app.zip", "photo.jpg"}));
  EXPECT_EQ(readFile(receiver->saveDir + "/Album/a.txt"), a);
  EXPECT_EQ(readFile(receiver->saveDir + "/Album/sub/b.bin"), b);
  EXPECT_EQ(readFile(receiver->saveDir + "/photo.jpg"), photo);
  EXPECT_EQ(readFile(receiver->saveDir + "/Notes.app.zip"), archive);

  // The text: in the row and the history, and no file of it anywhere.
  const auto& rows = receiver->store->activeTransfer()->files;
  const auto textRow = std::find_if(rows.begin(), rows.end(),
                                    [&](const auto& r) { return r.fileName == text; });
  ASSERT_NE(textRow, rows.end());
  EXPECT_EQ(textRow->textContent, text);
  const auto& history = receiver->store->history();
  ASSERT_EQ(history.size(), 5);
  for (int i = 1; i < history.size(); ++i) {
    EXPECT_GE(history[i - 1].timestampMs, history[i].timestampMs);
  }
  const auto textEntry = std::find_if(history.begin(), history.end(),
                                      [&](const auto& e) { return e.fileName == text; });
  ASSERT_NE(textEntry, history.end());
  EXPECT_EQ(textEntry->textContent, text);
  EXPECT_FALSE(textEntry->savedPath);
  EXPECT_EQ(textEntry->senderAlias, "Sender");
  EXPECT_TRUE(filesBelow(*transfer::ReceivedTextFile::folder()).isEmpty());
  // Stored too (a result that comes after the session's end is stored after
  // a short pause).
  EXPECT_TRUE(waitUntil([&] { return receiver->prefs->loadHistory() == history; }));
}

TEST_F(TwoStores, HistoryKeepsTheFiftyNewestFirst) {
  start();
  for (int i = 0; i < 52; ++i) sourceFile(QString("Many/f%1.txt").arg(i, 2, 10, QChar('0')), "x");
  select({sender->dir.filePath("source/Many")}, 52);
  sender->store->sendToDevice(receiver->asPeer(), std::nullopt);
  ASSERT_TRUE(bothSettled());
  EXPECT_EQ(filesBelow(receiver->saveDir + "/Many").size(), 52);
  const auto& history = receiver->store->history();
  ASSERT_EQ(history.size(), 50);
  // Files go one after another in the selection's order: the newest entry is
  // the last file.
  EXPECT_EQ(history.first().fileName, "Many/f51.txt");
  EXPECT_EQ(history.last().fileName, "Many/f02.txt");
  EXPECT_TRUE(waitUntil([&] { return receiver->prefs->loadHistory() == history; }));
}

TEST_F(TwoStores, RequestWaitsPartialAcceptanceAndDecline) {
  start({}, [](AppSettings& s) { s.quickSave = QuickSaveMode::off; });
  const QStringList paths{sourceFile("one.txt", "1"), sourceFile("two.txt", "22"),
                          sourceFile("three.txt", "333")};
  select(paths, 3);
  sender->store->sendToDevice(receiver->asPeer(), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return receiver->store->incomingRequest().has_value(); }));
  EXPECT_EQ(sender->status(), SessionStatus::waiting);
  const auto request = *receiver->store->incomingRequest();
  EXPECT_EQ(request.senderAlias, "Sender");
  ASSERT_EQ(request.files.size(), 3);
  QString twoId;
  for (const auto& offer : request.files) {
    if (offer.fileName == "two.txt") twoId = offer.fileId;
  }
  receiver->store->setIncomingFileSelected(twoId, false);
  receiver->store->respondToIncomingRequest(true);
  ASSERT_TRUE(bothSettled());
  EXPECT_EQ(filesBelow(receiver->saveDir), QStringList({"one.txt", "three.txt"}));
  EXPECT_EQ(sender->status(), SessionStatus::finished);
  for (const auto& row : sender->store->activeTransfer()->files) {
    EXPECT_EQ(row.status, row.fileName == "two.txt" ? FileTransferStatus::skipped
                                                    : FileTransferStatus::finished);
  }

  sender->store->sendToDevice(receiver->asPeer(), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return receiver->store->incomingRequest().has_value(); }));
  receiver->store->respondToIncomingRequest(false);
  ASSERT_TRUE(waitUntil([&] { return sender->ended(); }));
  EXPECT_EQ(sender->status(), SessionStatus::declined);
  EXPECT_EQ(sender->store->activeTransfer()->errorMessage,
            sender->store->appStrings().transferDeclined);
}

class FavouritesOverProtocol : public TwoStores, public ::testing::WithParamInterface<bool> {};

// Over HTTPS a favourite proves itself with its certificate and goes through;
// over plain HTTP nothing proves who sends, so a favourite is asked like
// anyone else.
TEST_P(FavouritesOverProtocol, AProvenFavouriteGoesThroughAndOthersAreAsked) {
  const bool https = GetParam();
  start([https](AppSettings& s) { s.useHttps = https; },
        [https](AppSettings& s) {
          s.useHttps = https;
          s.quickSave = QuickSaveMode::favorites;
        });
  TestStore stranger("Stranger", 2, [https](AppSettings& s) { s.useHttps = https; });
  ASSERT_TRUE(stranger.waitRunning());
  receiver->store->toggleFavorite(sender->asPeer());

  select({sourceFile("fav.txt", "from a favourite")}, 1);
  sender->store->sendToDevice(receiver->asPeer(), std::nullopt);
  if (!https) {
    ASSERT_TRUE(waitUntil([&] { return receiver->store->incomingRequest().has_value(); }));
    EXPECT_EQ(receiver->store->incomingRequest()->senderAlias, sender->store->settings().alias);
    EXPECT_FALSE(receiver->store->incomingRequest()->senderFingerprint);
    receiver->store->respondToIncomingRequest(true);
  }
  ASSERT_TRUE(bothSettled());
  EXPECT_EQ(receiver->status(), SessionStatus::finished);
  EXPECT_EQ(readFile(receiver->saveDir + "/fav.txt"), "from a favourite");

  stranger.store->addTextToSelection("from a stranger");
  stranger.store->sendToDevice(receiver->asPeer(), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return receiver->store->incomingRequest().has_value(); }));
  EXPECT_EQ(receiver->store->incomingRequest()->senderAlias, "Stranger");
  receiver->store->respondToIncomingRequest(false);
  ASSERT_TRUE(waitUntil([&] { return stranger.ended(); }));
  EXPECT_EQ(stranger.status(), SessionStatus::declined);
}

INSTANTIATE_TEST_SUITE_P(Protocols, FavouritesOverProtocol, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "https" : "http"; });

TEST_F(TwoStores, PinPromptsUntilTheRightPin) {
  start({}, [](AppSettings& s) { s.receivePin = "4321"; });
  select({sourceFile("secret.txt", "pssst")}, 1);
  const PeerDevice peer = receiver->asPeer();
  struct Attempt {
    std::optional<QString> pin;
    bool prompted;
    bool retryFlag;
  };
  const Attempt attempts[] = {{std::nullopt, true, false}, {QString("0000"), true, true},
                              {QString("4321"), false, false}};
  for (const auto& attempt : attempts) {
    sender->store->sendToDevice(peer, attempt.pin);
    ASSERT_TRUE(waitUntil([&] {
      return sender->store->pinPrompt().has_value() || sender->ended();
    }));
    EXPECT_EQ(sender->store->pinPrompt().has_value(), attempt.prompted);
    if (attempt.prompted) {
      EXPECT_FALSE(sender->store->activeTransfer());
      EXPECT_EQ(sender->store->pinPrompt()->invalidPreviousPin, attempt.retryFlag);
      EXPECT_EQ(sender->store->pinPrompt()->device.fingerprint, peer.fingerprint);
    }
  }
  ASSERT_TRUE(bothSettled());
  EXPECT_EQ(sender->status(), SessionStatus::finished);
  EXPECT_EQ(readFile(receiver->saveDir + "/secret.txt"), "pssst");

}

// Cancels during the second of three files, from either side, with
// checksums on: the sender hashes, the receiver checks.
class CancelDuringSecondFile : public TwoStores, public ::testing::WithParamInterface<bool> {};

TEST_P(CancelDuringSecondFile, BothSidesEndAsTheTableSaysAndNoPartialFileStays) {
  const bool fromSender = GetParam();
  start([](AppSettings& s) { s.verifyChecksums = true; },
        [](AppSettings& s) {
          s.verifyChecksums = true;
          s.quickSave = QuickSaveMode::off;
        });
  const QByteArray first = bytesOf(1000, 7);
  const QByteArray big = bytesOf(96 << 20, 8);
  const QStringList paths{sourceFile("1-first.bin", first), sourceFile("2-big.bin", big),
                          sourceFile("3-last.bin", "last")};
  select(paths, 3);
  // The sender knows the receiver as a nearby device, so its cancel reaches it.
  sender->store->probeManualAddress(QString("127.0.0.1:%1").arg(receiver->store->boundPort()));
  ASSERT_TRUE(waitUntil([&] { return !sender->store->nearbyDevices().isEmpty(); }));

  sender->store->sendToDevice(receiver->asPeer(), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return receiver->store->incomingRequest().has_value(); }));
  // The sender hashed before it asked.
  for (const auto& offer : receiver->store->incomingRequest()->files) {
    const QByteArray content = offer.fileName == "1-first.bin" ? first
                               : offer.fileName == "2-big.bin" ? big
                                                               : QByteArray("last");
    EXPECT_EQ(offer.sha256, sha256Of(content)) << offer.fileName.toStdString();
  }
  receiver->store->respondToIncomingRequest(true);
  ASSERT_TRUE(waitUntil([&] {
    const auto& t = receiver->store->activeTransfer();
    return t && t->files.size() == 3 && t->files[1].transferredBytes > 0;
  }));
  if (fromSender) {
    sender->store->cancelActiveTransfer();
  } else {
    receiver->store->cancelActiveTransfer();
  }
  ASSERT_TRUE(bothEnded());
  // The receiver hears the second file's end too.
  ASSERT_TRUE(waitUntil([&] {
    const auto status = receiver->store->activeTransfer()->files[1].status;
    return status == FileTransferStatus::finished || status == FileTransferStatus::failed;
  }));

  const auto& sent = sender->store->activeTransfer()->files;
  const auto& received = receiver->store->activeTransfer()->files;
  EXPECT_EQ(sent[0].status, FileTransferStatus::finished);
  EXPECT_EQ(receiver->status(), SessionStatus::cancelled);
  if (fromSender) {
    EXPECT_EQ(sender->status(), SessionStatus::cancelled);
    EXPECT_EQ(sent[1].status, FileTransferStatus::failed);
    EXPECT_EQ(sent[2].status, FileTransferStatus::queued);
    EXPECT_EQ(received[1].status, FileTransferStatus::failed);
  } else {
    // The receiver dropped the session; an upload already under way may
    // still complete, every later one is refused.
    EXPECT_EQ(sender->status(), SessionStatus::finishedWithErrors);
    EXPECT_EQ(sent[2].status, FileTransferStatus::failed);
    EXPECT_EQ(sent[1].status, received[1].status);
  }
  // Only whole files stay: the first, and the second only when it arrived whole.
  QStringList expected{"1-first.bin"};
  if (received[1].status == FileTransferStatus::finished) expected << "2-big.bin";
  EXPECT_EQ(filesBelow(receiver->saveDir), expected);
  EXPECT_EQ(readFile(receiver->saveDir + "/1-first.bin"), first);
  if (expected.size() == 2) EXPECT_TRUE(readFile(receiver->saveDir + "/2-big.bin") == big);
  EXPECT_EQ(sender->store->selectedItems().size(), 3);
}

INSTANTIATE_TEST_SUITE_P(Sides, CancelDuringSecondFile, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "sender" : "receiver"; });

// A hostile LAN against a save folder that a crash and its user have left
// as it is: a receive cut short by an earlier run left its partial file, and
// the user linked another folder into the save folder. The start clears the
// partial file; names that would follow the link, would not fit the file
// system or would show as something they are not are all stored, each below
// the save folder and under a name that fits.
TEST_F(TwoStores, HostileNamesAndAHostileSaveFolderStoreEveryFileBelowIt) {
  QTemporaryDir top;
  const QString save = top.filePath("Zelvo");
  const QString outside = top.filePath("elsewhere");
  QDir().mkpath(save + "/album");
  QDir().mkpath(outside);
  ASSERT_TRUE(QFile::link(outside, save + "/linkdir"));
  const QString stale = save + "/album/.zelvo-receiving-0123456789abcdef.part";
  writeFile(stale, "cut short");
  start({}, [&](AppSettings& s) { s.saveDirectoryPath = save; });
  EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(stale); }));

  const QString longName = QString(84, QChar(0x5199)) + ".txt";  // 256 bytes in UTF-8
  const QString overridden = QString::fromUtf16(u"evil\u202Etxt.exe");
  const QStringList names{"linkdir/x.txt", longName, overridden};
  QJsonObject files;
  for (int i = 0; i < names.size(); ++i) {
    const QString id = QString::number(i);
    files.insert(id, QJsonObject{{"id", id}, {"fileName", names[i]}, {"size", 3},
                                 {"fileType", "other"}});
  }
  const QJsonObject offer{
      {"info", QJsonObject{{"alias", "curl"}, {"version", "2.1"}, {"fingerprint", "CURL"},
                           {"port", 1}, {"protocol", "http"}}},
      {"files", files}};
  writeFile(top.filePath("offer.json"), QJsonDocument(offer).toJson(QJsonDocument::Compact));
  writeFile(top.filePath("body.txt"), "abc");
  const std::string base = "http://127.0.0.1:" + std::to_string(receiver->store->boundPort()) +
                           "/api/trevalin/v2/";
  const auto prepared = runBeside("curl -s --max-time 20 -X POST -H 'Content-Type: "
                                  "application/json' --data-binary @" +
                                  top.filePath("offer.json").toStdString() + " " + base +
                                  "prepare-upload");
  const QJsonObject session =
      QJsonDocument::fromJson(QByteArray::fromStdString(prepared.output)).object();
  ASSERT_TRUE(session.contains("sessionId")) << prepared.output;
  for (int i = 0; i < names.size(); ++i) {
    const QString id = QString::number(i);
    const auto uploaded = runBeside(
        "curl -s --max-time 20 -o /dev/null -w '%{http_code}' --data-binary @" +
        top.filePath("body.txt").toStdString() + " '" + base + "upload?sessionId=" +
        session["sessionId"].toString().toStdString() + "&fileId=" + id.toStdString() +
        "&token=" + session["files"].toObject()[id].toString().toStdString() + "'");
    EXPECT_EQ(uploaded.output, "200") << names[i].toStdString();
  }
  ASSERT_TRUE(waitUntil([&] { return receiver->ended(); }));
  EXPECT_EQ(receiver->status(), SessionStatus::finished);

  const QStringList stored = filesBelow(save);
  EXPECT_EQ(stored.size(), 3) << stored.join(", ").toStdString();
  EXPECT_TRUE(stored.contains("linkdir (1)/x.txt"));
  EXPECT_TRUE(stored.contains("evil_txt.exe"));
  for (const auto& path : stored) {
    EXPECT_EQ(readFile(save + "/" + path), "abc");
    EXPECT_LE(QFile::encodeName(QFileInfo(path).fileName()).size(), 255);
  }
  EXPECT_TRUE(QDir(outside).isEmpty());
}

TEST_F(TwoStores, BrowserDownloadShareServesTheSelectionAndFollowsItsChanges) {
  start();
  const QByteArray content = bytesOf(123456, 9);
  select({sourceFile("shared.bin", content)}, 1);
  sender->store->addTextToSelection("shared text");
  const auto handleBefore = sender->store->serverHandle();
  sender->store->setWebShare(WebShareMode::download, sender->store->webSharePin());
  sender->store->restartNetworkServices(false);
  ASSERT_TRUE(waitUntil([&] {
    return sender->store->serverHandle() > 0 && sender->store->serverHandle() != handleBefore;
  }));
  const std::string base = "http://127.0.0.1:" + std::to_string(sender->store->boundPort());
  // One browser: the approval is its own, carried by its cookie.
  QTemporaryDir cookies;
  ASSERT_TRUE(cookies.isValid());
  const std::string jar = cookies.filePath(QStringLiteral("jar")).toStdString();
  const std::string browser = "curl -s --max-time 20 -b '" + jar + "' -c '" + jar + "' ";

  const auto prepare = [&] {
    const auto answer = runBeside(browser + "-X POST " + base +
                            "/api/trevalin/v2/prepare-download");
    return QJsonDocument::fromJson(QByteArray::fromStdString(answer.output)).object();
  };
  const QJsonObject listing = prepare();
  const QString session = listing["sessionId"].toString();
  ASSERT_FALSE(session.isEmpty()) << listing.size();
  const auto items = sender->store->selectedItems();
  EXPECT_EQ(listing["files"].toObject().keys().size(), 2);
  const auto download = [&](const QString& id) {
    return runBeside(browser + "-w '\\n%{http_code}' '" + base +
               "/api/trevalin/v2/download?sessionId=" +
               QUrl::toPercentEncoding(session).toStdString() + "&fileId=" + id.toStdString() + "'");
  };
  const auto fileAnswer = download(items[0].id);
  EXPECT_EQ(QByteArray::fromStdString(fileAnswer.output), content + "\n200");
  const auto textAnswer = download(items[1].id);
  EXPECT_EQ(textAnswer.output, "shared text\n200");
  // An id the share does not hold is refused at once (curl's own limit is
  // only a guard against a hang).
  const auto unknown = download("not-shared");
  EXPECT_EQ(unknown.status, 0);
  EXPECT_NE(unknown.output.substr(unknown.output.size() - 3), "200");

  // A change of the selection restarts the share with the new list.
  const auto handleShared = sender->store->serverHandle();
  sender->store->addTextToSelection("one more");
  ASSERT_TRUE(waitUntil([&] {
    return sender->store->serverHandle() > 0 && sender->store->serverHandle() != handleShared;
  }));
  EXPECT_EQ(prepare()["files"].toObject().keys().size(), 3);
}

// A listener that takes connections and never answers: a peer that keeps a
// send waiting.
class SilentPeer {
 public:
  SilentPeer() { server_.listen(QHostAddress::LocalHost); }
  PeerDevice device() const {
    PeerDevice peer;
    peer.alias = "Silent";
    peer.fingerprint = "SILENT";
    peer.channels = {{"127.0.0.1", server_.serverPort(), ProtocolMode::http, "untested"}};
    return peer;
  }

 private:
  QTcpServer server_;
};

TEST_F(TwoStores, ASupersededSendNeverChangesTheNewerOne) {
  start();
  select({sourceFile("new.txt", "the newer send")}, 1);
  SilentPeer silent;
  QList<SessionStatus> seen;
  QObject::connect(sender->store->transfers()->activeTransfer(), &ActiveTransfer::changed, [&] {
    if (const auto& t = sender->store->activeTransfer()) seen << t->status;
  });
  sender->store->sendToDevice(silent.device(), std::nullopt);
  QTest::qWait(200);
  seen.clear();
  // The newer send cancels the older one's token; the older pipeline's end
  // must leave the newer transfer alone.
  sender->store->sendToDevice(receiver->asPeer(), std::nullopt);
  ASSERT_TRUE(bothSettled());
  EXPECT_EQ(sender->status(), SessionStatus::finished);
  EXPECT_FALSE(seen.contains(SessionStatus::cancelled));
  EXPECT_EQ(readFile(receiver->saveDir + "/new.txt"), "the newer send");
}

TEST_F(TwoStores, AReceiveAcceptedDuringASendIsLeftAlone) {
  start({}, [](AppSettings& s) { s.quickSave = QuickSaveMode::off; });
  select({sourceFile("out.txt", "outgoing")}, 1);
  sender->store->sendToDevice(receiver->asPeer(), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return receiver->store->incomingRequest().has_value(); }));

  // Meanwhile someone sends to the sender, whose quick save takes it at once.
  TestStore third("Third", 2);
  ASSERT_TRUE(third.waitRunning());
  third.store->addTextToSelection("incoming while sending");
  third.store->sendToDevice(sender->asPeer(), std::nullopt);
  // The session's end can overtake its file's result: the receive has
  // settled once both came.
  ASSERT_TRUE(waitUntil([&] {
    const auto& t = sender->store->activeTransfer();
    return t && t->isReceiving && t->endTimeMs && !t->files.isEmpty() &&
           t->files.first().status == FileTransferStatus::finished;
  }));
  const ActiveTransferState received = *sender->store->activeTransfer();
  EXPECT_EQ(received.status, SessionStatus::finished);

  // The send's answer comes now: it must not overwrite the receive.
  receiver->store->respondToIncomingRequest(false);
  ASSERT_TRUE(waitUntil([&] { return third.ended(); }));
  QTest::qWait(300);
  EXPECT_EQ(*sender->store->activeTransfer(), received);
}

}  // namespace
