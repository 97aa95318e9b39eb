// The store's parts over the scripted engine: the operations views call
// instead of writing records back, the question where a received file goes
// answered while the GUI thread is busy, and the offers a user ticks.
#include "scripted_store_fixture.hpp"


#include <QMetaProperty>
#include <QSet>
#include <QSignalSpy>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

using namespace zelvo;
using namespace store_test;
using nlohmann::json;

namespace {

std::string prepareUpload(const std::string& session, const json& files,
                          json senderFingerprint = nullptr) {
  return json{{"type", "prepareUpload"}, {"sessionId", session}, {"ip", "192.168.1.42"},
              {"alias", "Léa"},           {"fingerprint", "LEA"}, {"senderFingerprint", senderFingerprint},
              {"files", files}}
      .dump();
}

json fileRecord(const std::string& id, const std::string& name) {
  return {{"id", id}, {"fileName", name}, {"size", 3}, {"fileType", "other"}};
}

std::string fileUpload(const std::string& session, const std::string& id, const std::string& name) {
  return json{{"type", "fileUpload"}, {"sessionId", session}, {"fileId", id},
              {"file", fileRecord(id, name)}}
      .dump();
}

class StoreParts : public StoreScripted {
 protected:
  AppSettings askingSettings() {
    AppSettings settings = settingsWith("Scripted", 47000);
    settings.quickSave = QuickSaveMode::off;
    settings.saveDirectoryPath = saveDir_.path();
    return settings;
  }
  std::size_t serverStarts() {
    std::size_t starts = 0;
    for (const auto& call : calls()) starts += call.rfind("start_server", 0) == 0;
    return starts;
  }

  QTemporaryDir saveDir_;
};

// The engine waits for the target of every file a sender starts; the answer
// comes from the engine's own thread, so a GUI thread busy with views never
// holds it back (a late answer made senders' uploads time out).
TEST_F(StoreParts, TheEngineIsAnsweredWhileTheGuiThreadIsBusy) {
  ZelvoStore& store = start(askingSettings());
  const std::int64_t server = store.serverHandle();
  fire(server, prepareUpload("S", {{"a", fileRecord("a", "a.bin")}}));
  ASSERT_TRUE(waitUntil([&] { return store.transfers()->incomingRequest()->active(); }));
  store.transfers()->respondToIncomingRequest(true);
  ASSERT_TRUE(script_.waitForAnswers(1));

  // The GUI thread is held in a slot until the answer came, or for good
  // (bounded against hanging) when the answer needs the GUI thread.
  bool answeredWhileBusy = false;
  bool ran = false;
  QMetaObject::invokeMethod(
      &store,
      [&] {
        std::thread engine([&] { fire(server, fileUpload("S", "a", "a.bin")); });
        answeredWhileBusy = script_.waitForAnswers(2);
        engine.join();
        ran = true;
      },
      Qt::QueuedConnection);
  ASSERT_TRUE(waitUntil([&] { return ran; }, std::chrono::seconds(60)));
  EXPECT_TRUE(answeredWhileBusy);
  const auto answers = script_.answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].kind, "file_upload");
  EXPECT_EQ(answers[1].handle, server);
  // The engine's target marks where the save folder ends ("/./").
  EXPECT_EQ(answers[1].value, (saveDir_.path() + "/./a.bin").toStdString());
  // Then the GUI thread hears of it: the row moves on.
  ASSERT_TRUE(waitUntil([&] {
    return store.activeTransfer()->files[0].status == FileTransferStatus::transferring;
  }));
}

// The offers' ticks change only through the store's operation, and Accept
// takes exactly the offers ticked, whatever ticked them.
TEST_F(StoreParts, AcceptTakesExactlyTheTickedOffers) {
  ZelvoStore& store = start(askingSettings());
  fire(store.serverHandle(), prepareUpload("S", {{"1", fileRecord("1", "a.txt")},
                                                 {"2", fileRecord("2", "b.txt")},
                                                 {"3", fileRecord("3", "c.txt")}}));
  IncomingRequest& request = *store.transfers()->incomingRequest();
  ASSERT_TRUE(waitUntil([&] { return request.active(); }));
  EXPECT_EQ(request.selectedCount(), 3);
  QSignalSpy rows(request.offers(), &QAbstractItemModel::dataChanged);
  store.transfers()->setIncomingFileSelected("2", false);
  EXPECT_EQ(rows.count(), 1);
  EXPECT_FALSE(request.offers()->index(1).data(IncomingOffersModel::SelectedRole).toBool());
  EXPECT_EQ(request.selectedCount(), 2);

  store.transfers()->respondToIncomingRequest(true);
  ASSERT_TRUE(script_.waitForAnswers(1));
  EXPECT_EQ(script_.answers()[0].value, std::optional<std::string>(R"(["1","3"])"));
  ASSERT_TRUE(store.activeTransfer());
  QStringList rowsShown;
  for (const auto& row : store.activeTransfer()->files) rowsShown << row.fileId;
  EXPECT_EQ(rowsShown, QStringList({"1", "3"}));
  EXPECT_FALSE(request.active());

  // Nothing ticked: Accept declines.
  fire(store.serverHandle(), prepareUpload("T", {{"1", fileRecord("1", "a.txt")}}));
  ASSERT_TRUE(waitUntil([&] { return request.active(); }));
  store.transfers()->setIncomingFileSelected("1", false);
  EXPECT_FALSE(request.anySelected());
  store.transfers()->respondToIncomingRequest(true);
  ASSERT_TRUE(script_.waitForAnswers(2));
  EXPECT_EQ(script_.answers()[1].value, std::nullopt);
  EXPECT_EQ(store.activeTransfer()->sessionId, "S") << "the earlier transfer stays";
}

// Each setting is written through: published, stored, the theme applied, and
// for the six fields the server and discovery read, the network services
// restarted, also when the value was already set.
TEST_F(StoreParts, EverySettingIsWrittenThrough) {
  ZelvoStore& store = start();
  SettingsState& settings = *store.appSettings();
  struct Case {
    const char* field;
    std::function<void()> write;
    std::function<bool(const AppSettings&)> took;
    bool restarts;
  };
  const QString folder = saveDir_.path();
  const std::vector<Case> cases{
      {"alias", [&] { settings.setAlias("Kitchen Mac"); },
       [](const AppSettings& s) { return s.alias == "Kitchen Mac"; }, true},
      {"alias again", [&] { settings.setAlias("Kitchen Mac"); },
       [](const AppSettings& s) { return s.alias == "Kitchen Mac"; }, true},
      {"port", [&] { settings.setPort(47010); }, [](const AppSettings& s) { return s.port == 47010; },
       true},
      {"useHttps", [&] { settings.setUseHttps(true); }, [](const AppSettings& s) { return s.useHttps; },
       true},
      {"receivePin", [&] { settings.setReceivePin("1234"); },
       [](const AppSettings& s) { return s.receivePin == "1234"; }, true},
      {"verifyChecksums", [&] { settings.setVerifyChecksums(false); },
       [](const AppSettings& s) { return !s.verifyChecksums; }, true},
      {"multicastGroup", [&] { settings.setMulticastGroup("224.0.0.170"); },
       [](const AppSettings& s) { return s.multicastGroup == "224.0.0.170"; }, true},
      {"quickSave", [&] { settings.setQuickSave(QuickSaveMode::favorites); },
       [](const AppSettings& s) { return s.quickSave == QuickSaveMode::favorites; }, false},
      {"saveDirectoryPath", [&] { settings.setSaveDirectoryPath(folder); },
       [&](const AppSettings& s) { return s.saveDirectoryPath == folder; }, false},
      {"saveDirectoryPath reset", [&] { settings.resetSaveDirectory(); },
       [](const AppSettings& s) { return !s.saveDirectoryPath; }, false},
      {"themeMode", [&] { settings.setThemeMode(ThemeModeSetting::dark); },
       [](const AppSettings& s) { return s.themeMode == ThemeModeSetting::dark; }, false},
      {"language", [&] { settings.setLanguage(AppLanguage::de); },
       [](const AppSettings& s) { return s.language == AppLanguage::de; }, false},
      {"useLiquidGlass", [&] { settings.setUseLiquidGlass(false); },
       [](const AppSettings& s) { return !s.useLiquidGlass; }, false},
      {"animations", [&] { settings.setAnimations(false); },
       [](const AppSettings& s) { return !s.animations; }, false},
      {"sendMode", [&] { settings.setSendMode(SendMode::multiple); },
       [](const AppSettings& s) { return s.sendMode == SendMode::multiple; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    ASSERT_TRUE(waitUntil([&] { return store.discoveryHandle() > 0 && !store.isScanning(); }));
    const std::size_t before = serverStarts();
    QSignalSpy scheme(store.window(), &WindowState::colorSchemeChanged);
    c.write();
    EXPECT_TRUE(c.took(store.settings())) << "published";
    // Stored off the GUI thread, soon after.
    EXPECT_TRUE(waitUntil([&] { return c.took(installation_.preferences()->loadSettings()); }))
        << "stored";
    // Without a restart of its own, a marker restart behind anything queued;
    // once its completion is adopted, every restart asked for has run.
    if (!c.restarts) store.network()->restartNetworkServices(false);
    ASSERT_TRUE(waitUntil([&] { return store.discoveryHandle() > 0 && !store.isScanning(); }));
    EXPECT_EQ(serverStarts(), before + 1);
    if (QString(c.field) == "themeMode") {
      EXPECT_EQ(scheme.count(), 1);
      EXPECT_EQ(store.window()->resolvedColorScheme(), ColorScheme::dark);
    }
  }
  EXPECT_EQ(store.window()->strings().tabReceive, "Empfangen");
  EXPECT_EQ(store.appSettings()->languageLabel(), "Deutsch");
}

// The browser share starts and stops with its mode and PIN (exactly as typed)
// and a restart that hands them to the server.
TEST_F(StoreParts, TheWebShareStartsAndStops) {
  ZelvoStore& store = start();
  NetworkState& network = *store.network();
  auto lastServerConfig = [&] {
    std::lock_guard lock(script_.mutex);
    return script_.serverConfigs.back();
  };
  const std::size_t configs = [&] {
    std::lock_guard lock(script_.mutex);
    return script_.serverConfigs.size();
  }();
  network.startWebShare(WebShareMode::upload, " 42 ");
  EXPECT_EQ(network.webShareMode(), WebShareMode::upload);
  EXPECT_EQ(network.webSharePin(), " 42 ");
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(script_.mutex);
    return script_.serverConfigs.size() == configs + 1;
  }));
  EXPECT_EQ(lastServerConfig().value("webMode").toString(), "upload");

  ASSERT_TRUE(waitUntil([&] { return store.discoveryHandle() > 0 && !store.isScanning(); }));
  network.stopWebShare("7");
  EXPECT_EQ(network.webShareMode(), WebShareMode::off);
  EXPECT_EQ(network.webSharePin(), "7");
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(script_.mutex);
    return script_.serverConfigs.size() == configs + 2;
  }));
  EXPECT_EQ(lastServerConfig().value("webMode").toString(), "disabled");
  // The address browsers open follows the port bound and the scheme.
  EXPECT_EQ(network.receiveUrl(), "http://192.168.1.20:47000");
}

TEST_F(StoreParts, TheWindowsOwnOperations) {
  ZelvoStore& store = start();
  WindowState& window = *store.window();
  QSignalSpy tab(&window, &WindowState::currentTabChanged);
  window.selectTab(MainTab::settings);
  EXPECT_EQ(window.currentTab(), MainTab::settings);
  EXPECT_EQ(store.currentTab(), MainTab::settings);
  EXPECT_EQ(tab.count(), 1);
  window.setDropTargeted(true);
  EXPECT_TRUE(window.isDropTargeted());
  EXPECT_TRUE(store.isDropTargeted());
  window.setDropTargeted(false);
  EXPECT_FALSE(window.isDropTargeted());

  window.showToast("hello");
  EXPECT_EQ(window.toastMessage(), "hello");
  EXPECT_TRUE(window.hasToast());
  EXPECT_EQ(window.format("%@ wants to send %d item(s)", {"Léa", "3"}), "Léa wants to send 3 item(s)");
  window.copyText("text");
  EXPECT_EQ(desktop_.copied, QStringList{"text"});
  EXPECT_EQ(window.toastMessage(), window.strings().copied);

  // A drop on the window: files and texts, the Send page, the window's own
  // sheet closed.
  QTemporaryDir folder;
  const QString path = folder.filePath("notes.txt");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
  file.close();
  const int nonce = window.dropDismissNonce();
  EXPECT_FALSE(store.selection()->handleDrop({QUrl("https://example.org/")}, {}));
  EXPECT_TRUE(store.selection()->handleDrop({QUrl::fromLocalFile(path)}, {"  a text  "}));
  EXPECT_EQ(window.currentTab(), MainTab::send);
  EXPECT_GT(window.dropDismissNonce(), nonce);
  SelectedItemsModel& items = *store.selection()->selectedItems();
  ASSERT_TRUE(waitUntil([&] { return items.count() == 2; }));
  store.selection()->removeSelectedItem(items.records().first().id);
  EXPECT_EQ(items.count(), 1);
  store.selection()->clearSelection();
  EXPECT_EQ(items.count(), 0);
}

// Files handed to the application: the window is told first (it comes to
// the front), then the selection takes them as a drop; an empty list only
// tells the window.
TEST_F(StoreParts, FilesHandedToTheApplicationReachTheWindowThenTheSelection) {
  ZelvoStore& store = start();
  WindowState& window = *store.window();
  QTemporaryDir folder;
  const QString path = folder.filePath("report.pdf");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("%PDF");
  file.close();
  const struct {
    const char* name;
    QList<QUrl> urls;
    MainTab tab;
    int items;
  } cases[] = {
      {"nothing", {}, MainTab::receive, 0},
      {"one file", {QUrl::fromLocalFile(path)}, MainTab::send, 1},
  };
  SelectedItemsModel& items = *store.selection()->selectedItems();
  for (const auto& c : cases) {
    window.selectTab(MainTab::receive);
    const int nonce = window.dropDismissNonce();
    QList<MainTab> tabWhenTold;
    const auto told = QObject::connect(&window, &WindowState::urlsOpened, &window,
                                       [&](const QList<QUrl>&) { tabWhenTold.append(window.currentTab()); });
    QSignalSpy opened(&window, &WindowState::urlsOpened);
    window.openUrls(c.urls);
    QObject::disconnect(told);
    ASSERT_EQ(opened.count(), 1) << c.name;
    EXPECT_EQ(opened[0][0].value<QList<QUrl>>(), c.urls) << c.name;
    EXPECT_EQ(tabWhenTold, QList<MainTab>{MainTab::receive}) << c.name << ": told before the files are taken";
    EXPECT_EQ(window.currentTab(), c.tab) << c.name;
    EXPECT_EQ(window.dropDismissNonce() > nonce, c.items > 0) << c.name;
    ASSERT_TRUE(waitUntil([&] { return items.count() == c.items; })) << c.name;
  }
}

// One drag's data as the desktop hands it over: its files when it carries
// any (a file manager's paths in its text are not a second item), otherwise
// its text; a link dragged from a browser is its address and its text, and
// arrives as a text.
TEST_F(StoreParts, ADraggedLinkArrivesAsItsText) {
  ZelvoStore& store = start();
  QTemporaryDir folder;
  const QString path = folder.filePath("notes.txt");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
  file.close();
  const struct {
    const char* name;
    QList<QUrl> urls;
    QString text;
    bool taken;
    QStringList texts;  // the text items added
    int files;          // the file items added
  } cases[] = {
      {"browser link", {QUrl("https://example.org/a?b=1")}, "https://example.org/a?b=1", true,
       {"https://example.org/a?b=1"}, 0},
      {"link with its title", {QUrl("https://example.org/")}, "Example page", true, {"Example page"}, 0},
      {"file with its path as text", {QUrl::fromLocalFile(path)}, path, true, {}, 1},
      {"plain text", {}, "  a note  ", true, {"a note"}, 0},
      {"web address without text", {QUrl("https://example.org/")}, "", false, {}, 0},
      {"blank text", {}, " \n ", false, {}, 0},
      {"nothing", {}, "", false, {}, 0},
  };
  SelectedItemsModel& items = *store.selection()->selectedItems();
  for (const auto& c : cases) {
    store.selection()->clearSelection();
    store.window()->selectTab(MainTab::receive);
    const int nonce = store.window()->dropDismissNonce();
    EXPECT_EQ(store.selection()->handleDroppedData(c.urls, c.text), c.taken) << c.name;
    const int wanted = int(c.texts.size()) + c.files;
    ASSERT_TRUE(waitUntil([&] { return items.count() == wanted; })) << c.name;
    QStringList texts;
    int files = 0;
    for (const auto& item : items.records()) {
      if (item.textContent) texts.append(*item.textContent);
      else ++files;
    }
    EXPECT_EQ(texts, c.texts) << c.name;
    EXPECT_EQ(files, c.files) << c.name;
    EXPECT_EQ(store.window()->currentTab(), c.taken ? MainTab::send : MainTab::receive) << c.name;
    EXPECT_EQ(store.window()->dropDismissNonce() > nonce, c.taken) << c.name;
  }
}

TEST_F(StoreParts, TheTransferThePromptAndTheHistoryAreClearedByOperations) {
  ZelvoStore& store = start(askingSettings());
  fire(store.serverHandle(), prepareUpload("S", {{"a", fileRecord("a", "a.bin")}}));
  ASSERT_TRUE(waitUntil([&] { return store.transfers()->incomingRequest()->active(); }));
  store.transfers()->respondToIncomingRequest(true);
  ActiveTransfer& transfer = *store.transfers()->activeTransfer();
  ASSERT_TRUE(transfer.active());
  fire(store.serverHandle(), fileUpload("S", "a", "a.bin"));
  ASSERT_TRUE(script_.waitForAnswers(2));
  QFile written(saveDir_.path() + "/a.bin");
  ASSERT_TRUE(written.open(QIODevice::WriteOnly));
  written.write("abc");
  written.close();
  fire(store.serverHandle(),
       json{{"type", "receiveFileResult"}, {"sessionId", "S"}, {"fileId", "a"}, {"success", true}}.dump());
  fire(store.serverHandle(), json{{"type", "sessionEnd"}, {"sessionId", "S"}, {"reason", "finished"}}.dump());
  ASSERT_TRUE(waitUntil([&] { return transfer.hasEnded(); }));
  EXPECT_EQ(transfer.status(), SessionStatus::finished);
  EXPECT_FALSE(transfer.running());
  store.transfers()->dismissActiveTransfer();
  EXPECT_FALSE(transfer.active());
  EXPECT_FALSE(store.activeTransfer());
  EXPECT_EQ(transfer.rows()->count(), 0);

  HistoryListModel& history = *store.receiveHistory()->entries();
  ASSERT_EQ(history.count(), 1);
  EXPECT_EQ(history.index(0).data(HistoryListModel::SavedPathRole).toString(), written.fileName());
  store.receiveHistory()->deleteHistoryEntry(history.records().first().id);
  EXPECT_EQ(history.count(), 0);
  EXPECT_TRUE(QFile::exists(written.fileName())) << "the received file stays";

  ReceiveHistoryEntry first{"h1", "x.txt", "text", 3, "Kitchen", 1, std::nullopt, QString("abc")};
  ReceiveHistoryEntry second = first;
  second.id = "h2";
  ZelvoStoreTesting::setHistory(store, {first, second});
  ASSERT_EQ(history.count(), 2);
  store.receiveHistory()->clearHistory();
  EXPECT_EQ(history.count(), 0);
  EXPECT_TRUE(waitUntil([&] { return installation_.preferences()->loadHistory().isEmpty(); }));

  PinPrompt& prompt = *store.peers()->pinPrompt();
  PeerDevice peer;
  peer.fingerprint = "PEER";
  peer.alias = "Office";
  ZelvoStoreTesting::showPinPrompt(store, PinPromptState{peer, true});
  ASSERT_TRUE(prompt.active());
  EXPECT_EQ(prompt.device().alias, "Office");
  EXPECT_TRUE(prompt.invalidPreviousPin());
  store.peers()->clearPinPrompt();
  EXPECT_FALSE(prompt.active());
  EXPECT_FALSE(store.pinPrompt());
}

// The objects the views reach from `object` through its properties, and the
// list models among them.
void collectModels(QObject* object, QSet<QObject*>& seen, QSet<QAbstractItemModel*>& models) {
  if (!object || seen.contains(object)) return;
  seen.insert(object);
  if (auto* model = qobject_cast<QAbstractItemModel*>(object)) {
    models.insert(model);
    return;
  }
  const QMetaObject* meta = object->metaObject();
  for (int i = 0; i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    if (!(property.metaType().flags() & QMetaType::PointerToQObject)) continue;
    collectModels(property.read(object).value<QObject*>(), seen, models);
  }
}

// Every list a view can reach from the store, through its parts and the
// objects they publish, is watched by Qt's model tester in these tests and in
// the views' harness: a list added without it is caught here.
TEST_F(StoreParts, EveryListTheViewsReachIsUnderTheModelTester) {
  ZelvoStore& store = start();
  QSet<QObject*> seen;
  QSet<QAbstractItemModel*> reachable;
  collectModels(&store, seen, reachable);
  const std::vector<QAbstractItemModel*> tested = zelvo::testing::storeModels(store);
  EXPECT_EQ(reachable, QSet<QAbstractItemModel*>(tested.begin(), tested.end()));
  for (QAbstractItemModel* model : reachable) {
    EXPECT_EQ(model->findChildren<QAbstractItemModelTester*>(Qt::FindDirectChildrenOnly).size(), 1)
        << model->metaObject()->className();
  }
}

}  // namespace
