// The selection and the sender on their own, over a context of their own and
// the real engine, sending to a real store on loopback: what a send leaves
// behind, a cancel while the bytes flow, a shutdown while the peer has not
// answered yet, and a drop of many files as one change of the selection.
#include "private_network.hpp"
#include "store_test_support.hpp"
#include "transfer_store_support.hpp"

#include "identity/device_identity.h"
#include "selection/selection_state.hpp"
#include "sending/sender.hpp"
#include "transfers/transfer_objects.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <future>

using namespace zelvo;
using namespace store_test;

namespace {

// A selection, a transfer shown, a PIN prompt and the sender over them, with
// the identity and settings a store would hand it.
struct SenderRig {
  explicit SenderRig(SendMode sendMode = SendMode::multiple, QList<PeerDevice> nearby = {}) {
    ZelvoStoreEnvironment environment;
    environment.preferences = std::make_shared<AppPreferences>(
        std::make_shared<platform::UserDefaults>(dir.filePath("settings.cbor")),
        std::make_shared<platform::KeyFile>(dir.filePath("key/device-key.pem")), nullptr,
        [] { return identityText(2); });
    environment.localAddresses = [] { return QStringList{}; };
    context = std::make_unique<StoreContext>(std::move(environment));
    settings.alias = "Part";
    settings.sendMode = sendMode;
    identity = *parseGeneratedIdentity(identityText(2)).context;
    selection = new SelectionState(*context, &owner);
    transfer = new ActiveTransfer(&owner);
    pinPrompt = new PinPrompt(&owner);
    Sender::Sources sources;
    sources.settings = [this] { return settings; };
    sources.identity = [this] { return identity; };
    sources.webShareOffersDownloads = [] { return false; };
    sources.discoveryHandle = [] { return std::int64_t{-1}; };
    sources.nearbyDevices = [nearby] { return nearby; };
    sources.showToast = [this](const QString& text) { toasts << text; };
    sender = new Sender(*context, selection, transfer, pinPrompt, std::move(sources), &owner);
  }
  ~SenderRig() {
    sender->shutdown();
    context->lanes().close();
  }

  void select(const QStringList& paths) {
    QList<QUrl> urls;
    for (const auto& path : paths) urls << QUrl::fromLocalFile(path);
    selection->addUrlsToSelection(urls);
    ASSERT_TRUE(waitUntil([&] { return selection->items().size() == paths.size(); }));
  }
  QString sourceFile(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath("source/" + name);
    writeFile(path, bytes);
    return path;
  }
  bool ended() const { return transfer->active() && transfer->hasEnded(); }

  QTemporaryDir dir;
  std::unique_ptr<StoreContext> context;
  QObject owner;
  AppSettings settings;
  SecurityContext identity;
  QStringList toasts;
  SelectionState* selection;
  ActiveTransfer* transfer;
  PinPrompt* pinPrompt;
  Sender* sender;
};

class SenderPart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inPrivateNetwork()) GTEST_SKIP() << "needs a network namespace of its own";
  }
  void startReceiver(QuickSaveMode quickSave) {
    receiver = std::make_unique<TestStore>("Receiver", 1, [quickSave](AppSettings& s) {
      s.quickSave = quickSave;
    });
    ASSERT_TRUE(receiver->waitRunning());
  }
  std::unique_ptr<TestStore> receiver;
};

struct OutcomeCase {
  const char* name;
  SendMode sendMode;
  bool selectionKept;
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class SenderOutcome : public SenderPart, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(SenderOutcome, SendsTheSelectionAndTellsItsStartAndEnd) {
  const OutcomeCase c = GetParam();
  startReceiver(QuickSaveMode::on);
  SenderRig rig(c.sendMode);
  rig.select({rig.sourceFile("a.bin", bytesOf(70000, 1)), rig.sourceFile("b.txt", "bee")});
  rig.selection->addTextToSelection("a note");
  QSignalSpy underWay(rig.sender, &Sender::sendUnderWayChanged);

  rig.sender->sendToDevice(receiver->asPeer(), std::nullopt);
  EXPECT_TRUE(rig.sender->sendUnderWay());
  EXPECT_GT(rig.sender->cancelToken(), 0);
  ASSERT_TRUE(waitUntil([&] { return !rig.sender->sendUnderWay(); }));

  EXPECT_TRUE(rig.ended());
  EXPECT_EQ(rig.transfer->status(), SessionStatus::finished);
  for (const auto& row : rig.transfer->record()->files) {
    EXPECT_EQ(row.status, FileTransferStatus::finished) << row.fileName.toStdString();
  }
  EXPECT_EQ(underWay.count(), 2) << "once on, once off";
  EXPECT_EQ(rig.sender->cancelToken(), -1);
  EXPECT_EQ(rig.selection->items().size(), c.selectionKept ? 3 : 0);
  EXPECT_EQ(readFile(receiver->saveDir + "/a.bin"), bytesOf(70000, 1));
  EXPECT_EQ(readFile(receiver->saveDir + "/b.txt"), "bee");
  EXPECT_TRUE(rig.toasts.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SenderOutcome,
    ::testing::Values(OutcomeCase{"single", SendMode::single, false},
                      OutcomeCase{"multiple", SendMode::multiple, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SenderPart, AnEmptySelectionSendsNothingAndSaysSo) {
  startReceiver(QuickSaveMode::on);
  SenderRig rig;
  rig.sender->sendToDevice(receiver->asPeer(), std::nullopt);
  EXPECT_FALSE(rig.sender->sendUnderWay());
  EXPECT_FALSE(rig.transfer->active());
  EXPECT_EQ(rig.toasts.size(), 1);
}

TEST_F(SenderPart, ACancelWhileTheBytesFlowEndsTheSendAtOnce) {
  startReceiver(QuickSaveMode::on);
  SenderRig rig(SendMode::single, {receiver->asPeer()});
  rig.select({rig.sourceFile("big.bin", bytesOf(96 << 20, 3))});

  rig.sender->sendToDevice(receiver->asPeer(), std::nullopt);
  ASSERT_TRUE(waitUntil([&] {
    return rig.transfer->active() && !rig.transfer->record()->files.isEmpty() &&
           rig.transfer->record()->files[0].transferredBytes > 0;
  }));
  rig.sender->cancelActiveTransfer();
  ASSERT_TRUE(waitUntil([&] { return !rig.sender->sendUnderWay(); }));

  EXPECT_TRUE(rig.ended());
  if (rig.transfer->status() == SessionStatus::finished) {
    // On a loaded machine the whole file can cross between the first
    // progress report and the cancel: then there was nothing left to cancel.
    GTEST_SKIP() << "the file crossed whole before the cancel";
  }
  EXPECT_EQ(rig.transfer->status(), SessionStatus::cancelled);
  EXPECT_EQ(rig.transfer->record()->files[0].status, FileTransferStatus::failed)
      << "file status " << int(rig.transfer->record()->files[0].status);
  EXPECT_EQ(rig.selection->items().size(), 1) << "a cancelled send keeps the selection";
  // The peer's session ends too (the sender's cancel request on the network
  // lane, or the upload cut short, whichever comes first); the file stays
  // only when it had arrived whole before the cut. The partial file of the
  // cut upload goes once its writer has stopped, which may be just after
  // the session's end is told.
  ASSERT_TRUE(waitUntil([&] { return receiver->ended(); }));
  EXPECT_TRUE(waitUntil([&] {
    const auto files = filesBelow(receiver->saveDir);
    return std::all_of(files.begin(), files.end(),
                       [](const auto& name) { return name == "big.bin"; });
  })) << "a partial file stays";
  for (const auto& kept : filesBelow(receiver->saveDir)) {
    EXPECT_EQ(kept, "big.bin");
    EXPECT_TRUE(readFile(receiver->saveDir + "/big.bin") == bytesOf(96 << 20, 3));
  }
}

TEST_F(SenderPart, AShutdownWhileThePeerHasNotAnsweredJoinsTheLanes) {
  startReceiver(QuickSaveMode::off);
  auto rig = std::make_unique<SenderRig>();
  rig->select({rig->sourceFile("held.bin", "held")});
  rig->sender->sendToDevice(receiver->asPeer(), std::nullopt);
  // The pipeline waits for the receiver's answer, which never comes.
  ASSERT_TRUE(waitUntil([&] { return receiver->store->incomingRequest().has_value(); }));
  ASSERT_TRUE(rig->sender->sendUnderWay());

  rig->sender->shutdown();
  EXPECT_FALSE(rig->sender->sendUnderWay());
  EXPECT_EQ(rig->sender->cancelToken(), -1);
  auto closing = std::async(std::launch::async, [&] { rig->context->lanes().close(); });
  ASSERT_TRUE(waitUntil(
      [&] { return closing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
      << "the lanes never joined";
  closing.get();
  // What the ended pipeline still told is dropped with the parts.
  rig.reset();
  QCoreApplication::processEvents();
}

// ---------------------------------------------------------------------------
// The selection

TEST(SelectionPart, ADropOfFiftyFilesIsOneChange) {
  QTemporaryDir dir;
  ZelvoStoreEnvironment environment;
  environment.preferences = std::make_shared<AppPreferences>(
      std::make_shared<platform::UserDefaults>(dir.filePath("settings.cbor")),
      std::make_shared<platform::KeyFile>(dir.filePath("key/device-key.pem")), nullptr,
      [] { return identityText(0); });
  StoreContext context(std::move(environment));
  QObject owner;
  auto* selection = new SelectionState(context, &owner);
  QList<QUrl> urls;
  for (int i = 0; i < 50; ++i) {
    const QString path = dir.filePath(QString("drop/%1.txt").arg(i, 2, 10, QChar('0')));
    writeFile(path, QByteArray::number(i));
    urls << QUrl::fromLocalFile(path);
  }
  urls << QUrl("https://example.org/not-a-file");
  QSignalSpy changes(selection, &SelectionState::itemsChanged);
  QSignalSpy drops(selection, &SelectionState::dropArrived);
  QSignalSpy inserted(selection->selectedItems(), &QAbstractItemModel::rowsInserted);

  EXPECT_TRUE(selection->handleDrop(urls, {}));
  ASSERT_TRUE(waitUntil([&] { return selection->items().size() == 50; }));
  QCoreApplication::processEvents();

  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(drops.count(), 1);
  EXPECT_EQ(selection->items().size(), 50);
  EXPECT_EQ(selection->items().first().fileName, "00.txt");
  EXPECT_EQ(selection->items().last().fileName, "49.txt");
  context.lanes().close();
}

}  // namespace
