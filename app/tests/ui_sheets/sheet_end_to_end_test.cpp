// The active transfer sheet over two real stores with their engines, sending
// to each other on loopback in a network namespace of the test's own: both
// sides show the sheet from the start of the send to "finished", and the
// received files are byte for byte the sent ones.
#include "transfer_store_support.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>

#include <cstring>
#include <memory>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "zelvo_ui.hpp"
#include <zelvo_test/private_network.hpp>

namespace {

bool g_privateNetwork = false;

using store_test::TestStore;
using store_test::waitUntil;

class TransferSheetEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_privateNetwork) GTEST_SKIP() << "needs a network namespace of its own (root)";
    zelvo::ui::prepareEngine(engine);
  }

  std::unique_ptr<QQuickWindow> hostFor(ZelvoStore* store) {
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/sheet_e2e/TransferHost.qml")));
    QObject* made = component.createWithInitialProperties(
        {{QStringLiteral("store"), QVariant::fromValue<QObject*>(store)}});
    if (!made) ADD_FAILURE() << component.errorString().toStdString();
    return std::unique_ptr<QQuickWindow>(qobject_cast<QQuickWindow*>(made));
  }

  static QStringList seen(QQuickWindow* host) {
    return QQmlProperty::read(host, QStringLiteral("seen")).toStringList();
  }
  static QObject* sheetOf(QQuickWindow* host) {
    return QQmlProperty::read(host, QStringLiteral("sheet")).value<QObject*>();
  }
  // The first item of that name below the sheet's content, by the visual tree
  // (the items of a layout are not always its QObject children).
  static QQuickItem* partOf(QObject* sheet, const char* name) {
    auto* content = QQmlProperty::read(sheet, QStringLiteral("contentItem")).value<QQuickItem*>();
    QList<QQuickItem*> pending{content};
    while (!pending.isEmpty()) {
      QQuickItem* item = pending.takeFirst();
      if (!item) continue;
      if (item->objectName() == QLatin1String(name)) return item;
      pending.append(item->childItems());
    }
    return nullptr;
  }

  QQmlEngine engine;
};

TEST_F(TransferSheetEndToEnd, BothSidesFollowTheSendToFinished) {
  TestStore sender(QStringLiteral("Ana's Laptop"), 0);
  TestStore receiver(QStringLiteral("Office Desktop"), 1);
  ASSERT_TRUE(sender.waitRunning());
  ASSERT_TRUE(receiver.waitRunning());

  const auto senderHost = hostFor(sender.store.get());
  const auto receiverHost = hostFor(receiver.store.get());
  ASSERT_TRUE(senderHost && receiverHost);

  struct Source {
    QString name;
    QByteArray bytes;
  };
  const std::vector<Source> sources{
      {QStringLiteral("Holiday in Lisbon – day 3.mov"), store_test::bytesOf(6 << 20, 11)},
      {QStringLiteral("boarding-pass.pdf"), store_test::bytesOf(183224, 12)},
      {QStringLiteral("empty.txt"), QByteArray()},
  };
  QList<QUrl> urls;
  for (const auto& source : sources) {
    const QString path = sender.dir.filePath(QStringLiteral("source/") + source.name);
    store_test::writeFile(path, source.bytes);
    urls << QUrl::fromLocalFile(path);
  }
  sender.store->addUrlsToSelection(urls);
  ASSERT_TRUE(waitUntil([&] { return sender.store->selectedItems().size() == 3; }));

  sender.store->sendToDevice(receiver.asPeer(), std::nullopt);
  // The sender's sheet is up at once, waiting for the receiver.
  ASSERT_TRUE(waitUntil([&] { return sheetOf(senderHost.get()) != nullptr; }));
  EXPECT_EQ(seen(senderHost.get()).value(0), u"waiting");

  ASSERT_TRUE(waitUntil([&] { return sender.ended() && receiver.ended(); }));
  ASSERT_EQ(sender.status(), zelvo::SessionStatus::finished);
  ASSERT_EQ(receiver.status(), zelvo::SessionStatus::finished);
  // Let the views catch up with the last publication.
  ASSERT_TRUE(waitUntil([&] {
    return seen(senderHost.get()).value(seen(senderHost.get()).size() - 1) == u"finished" &&
           seen(receiverHost.get()).value(seen(receiverHost.get()).size() - 1) == u"finished";
  }));
  EXPECT_EQ(seen(receiverHost.get()).value(0), u"transferring") << seen(receiverHost.get()).join(',').toStdString();

  for (QQuickWindow* host : {senderHost.get(), receiverHost.get()}) {
    QObject* sheet = sheetOf(host);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(QQmlProperty::read(sheet, QStringLiteral("statusLine")).toString(),
              u"Transfer complete");
    QQuickItem* done = partOf(sheet, "doneButton");
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(done->isVisible());
    QQuickItem* cancel = partOf(sheet, "cancelButton");
    ASSERT_NE(cancel, nullptr);
    EXPECT_FALSE(cancel->isVisible());
  }
  // The receiver's rows offer to reveal what they saved; the sender's do not.
  QQuickItem* reveal = partOf(sheetOf(receiverHost.get()), "revealButton");
  ASSERT_NE(reveal, nullptr);
  EXPECT_TRUE(reveal->isVisible());
  EXPECT_FALSE(partOf(sheetOf(senderHost.get()), "revealButton")->isVisible());

  for (const auto& source : sources) {
    EXPECT_EQ(store_test::readFile(receiver.saveDir + QLatin1Char('/') + source.name), source.bytes)
        << source.name.toStdString();
  }

  // Pictures of both sides for people to look at.
  const QString shots = QStringLiteral(ZELVO_SCREENSHOT_DIR);
  QDir().mkpath(shots);
  senderHost->grabWindow().save(shots + QStringLiteral("/end-to-end-sender.png"));
  receiverHost->grabWindow().save(shots + QStringLiteral("/end-to-end-receiver.png"));

  // Return is Done: the store lets go of the transfer and the sheet goes.
  receiverHost->requestActivate();
  QTest::keyClick(receiverHost.get(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !receiver.store->activeTransfer().has_value(); }));
  EXPECT_TRUE(waitUntil([&] { return sheetOf(receiverHost.get()) == nullptr; }));
}

}  // namespace

int main(int argc, char** argv) {
  // The stores' servers listen on every interface, so the program moves into a
  // namespace where only its own loopback exists, before any thread starts.
  g_privateNetwork = zelvo_test::enter_private_network();
  // The application's private folders go to a folder of this run.
  char folder[] = "/tmp/zelvo-sheet-e2e-XXXXXX";
  const bool haveFolder = ::mkdtemp(folder) != nullptr;
  if (haveFolder) {
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const QByteArray path = QByteArray(folder) + '/' + name;
      QDir().mkpath(QString::fromLocal8Bit(path));
      QFile::setPermissions(QString::fromLocal8Bit(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
      qputenv(name, path);
    }
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int result = 0;
  {
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  if (haveFolder) QDir(QString::fromLocal8Bit(folder)).removeRecursively();
  return result;
}
