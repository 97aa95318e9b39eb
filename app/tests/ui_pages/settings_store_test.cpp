// The Settings page over the real store and engine, in a network namespace of
// the test's own (only loopback exists): a committed port restarts the
// services on the new port, and the HTTPS switch makes the info route answer
// over TLS only. `curl` is the independent client.
#include <zelvo_test/private_network.hpp>
#include "../store/store_fixture.hpp"
#include "../store/store_test_support.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <memory>

#include "zelvo_ui.hpp"

using namespace zelvo;
using namespace store_test;

namespace {

// A peer's self-signed identity for curl: the HTTPS server asks every peer
// for a client certificate.
struct ClientIdentity {
  ClientIdentity() {
    const std::string dir = folder.path().toStdString();
    cert = dir + "/cert.pem";
    key = dir + "/key.pem";
    ok = run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=peer -keyout " +
             shellQuote(key) + " -out " + shellQuote(cert) + " 2>/dev/null")
             .status == 0;
  }
  QTemporaryDir folder;
  std::string cert, key;
  bool ok = false;
};

// What the info route answers on `port` over `scheme`; empty when nothing
// answers there (or not in that scheme).
QJsonObject infoOf(const char* scheme, int port, const ClientIdentity* identity = nullptr) {
  std::string command = "curl -s -k --max-time 10 ";
  if (identity) command += "--cert " + shellQuote(identity->cert) + " --key " + shellQuote(identity->key) + " ";
  const auto result = run(command + scheme + "://127.0.0.1:" + std::to_string(port) +
                          "/api/trevalin/v2/info");
  return QJsonDocument::fromJson(QByteArray::fromStdString(result.output)).object();
}

// The Settings page made over the real store, as the main view makes it.
struct SettingsPage {
  explicit SettingsPage(ZelvoStore* store) {
    ui::prepareEngine(engine);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Zelvo/Ui/pages/SettingsView.qml")));
    page.reset(component.createWithInitialProperties(
        {{QStringLiteral("store"), QVariant::fromValue<QObject*>(store)},
         {QStringLiteral("width"), 700},
         {QStringLiteral("height"), 900}}));
    errors = component.errorString();
  }
  // Runs the control's accessibility action, as assistive tools (and, for
  // what it does, a click) do.
  bool act(const QString& objectName, const QString& action, const QString& within = {}) {
    QObject* scope = within.isEmpty() ? page.get() : page->findChild<QObject*>(within);
    auto* item = scope ? scope->findChild<QQuickItem*>(objectName) : nullptr;
    QAccessibleInterface* iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    if (!iface || !iface->actionInterface()) return false;
    iface->actionInterface()->doAction(action);
    return true;
  }
  // Types `text` into a draft and presses its Save button.
  bool commit(const char* draft, const char* saveButton, const QString& text) {
    page->setProperty(draft, text);
    return act(QString::fromLatin1(saveButton), QAccessibleActionInterface::pressAction());
  }

  QQmlEngine engine;
  std::unique_ptr<QObject> page;
  QString errors;
};

TEST(SettingsOverTheStore, ACommittedPortMovesTheServer) {
  REQUIRE_PRIVATE_NETWORK();
  Installation installation;
  installation.preferences()->saveSettings(settingsWith("Desk", 41201));
  RecordingDesktop desktop;
  ZelvoStore store(loopbackEnvironment(installation.preferences(), &desktop));
  zelvo::testing::testStoreModels(store);
  ASSERT_TRUE(waitUntil([&] { return store.serverRunning() && store.boundPort() == 41201; }));

  SettingsPage settings(&store);
  ASSERT_TRUE(settings.page) << settings.errors.toStdString();
  EXPECT_EQ(settings.page->property("portDraft").toString(), QStringLiteral("41201"));

  // A refused draft writes nothing and restarts nothing.
  ASSERT_TRUE(settings.commit("portDraft", "portSave", QStringLiteral("1023")));
  EXPECT_EQ(settings.page->property("portDraft").toString(), QStringLiteral("41201"));
  EXPECT_EQ(store.settings().port, 41201);

  ASSERT_TRUE(settings.commit("portDraft", "portSave", QStringLiteral(" 41202 ")));
  EXPECT_EQ(store.settings().port, 41202);
  ASSERT_TRUE(waitUntil([&] { return store.serverRunning() && store.boundPort() == 41202; }));
  EXPECT_EQ(infoOf("http", 41202).value("alias").toString(), QStringLiteral("Desk"));
  EXPECT_TRUE(infoOf("http", 41201).isEmpty()) << "the old port still answers";
  // Saved for the next launch.
  EXPECT_TRUE(waitUntil([&] { return installation.preferences()->loadSettings().port == 41202; }));
  store.shutdown();
}

TEST(SettingsOverTheStore, TheHttpsSwitchServesTheInfoRouteOverTlsOnly) {
  REQUIRE_PRIVATE_NETWORK();
  Installation installation;
  installation.preferences()->saveSettings(settingsWith("Desk", 41211));
  RecordingDesktop desktop;
  ZelvoStore store(loopbackEnvironment(installation.preferences(), &desktop));
  zelvo::testing::testStoreModels(store);
  ASSERT_TRUE(waitUntil([&] { return store.serverRunning(); }));
  ASSERT_FALSE(infoOf("http", 41211).isEmpty());
  EXPECT_TRUE(infoOf("https", 41211).isEmpty()) << "TLS answers before HTTPS is on";

  SettingsPage settings(&store);
  ASSERT_TRUE(settings.page) << settings.errors.toStdString();
  const auto handleBefore = store.serverHandle();
  ASSERT_TRUE(settings.act(QStringLiteral("switch"), QAccessibleActionInterface::toggleAction(),
                           QStringLiteral("httpsRow")));
  EXPECT_TRUE(store.settings().useHttps);
  // The restart has adopted a new server once its handle is a new positive one.
  ASSERT_TRUE(waitUntil([&] {
    return store.serverRunning() && store.serverHandle() > 0 && store.serverHandle() != handleBefore;
  }));
  const ClientIdentity peer;
  ASSERT_TRUE(peer.ok);
  EXPECT_EQ(infoOf("https", 41211, &peer).value("alias").toString(), QStringLiteral("Desk"));
  EXPECT_TRUE(infoOf("http", 41211).isEmpty()) << "plain HTTP still answers";
  store.shutdown();
}

}  // namespace

int main(int argc, char** argv) {
  zelvo_test::private_network_ready() = zelvo_test::enter_private_network();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
