// The folder panel through the desktop's file chooser portal, on a private
// session bus (run under with-keyring.sh): this test serves the portal's
// chooser itself, on a connection of its own, and answers as the desktop's
// chooser does once the user has picked.
#include "pages/folder_chooser.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <optional>

using zelvo::ui::FolderChooser;

namespace {

// Stands in for the desktop's portal object: the class info names the D-Bus interface under which
// its slots and its version property are exported. Each case sets the public fields first, then
// reads back what was asked.
class FakeFileChooser : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
  Q_PROPERTY(uint version READ version)

 public:
  explicit FakeFileChooser(QDBusConnection bus) : bus_(std::move(bus)) {}
  uint version() const { return portalVersion; }

  uint portalVersion = 3;
  uint response = 0;
  // Sent with every answer, even a cancelled one, so the response code alone tells the two apart.
  QStringList uris;
  // What the last OpenFile asked for.
  std::optional<QVariantMap> asked;
  QString askedTitle;

 public slots:
  // Records the request and returns its path at once; the answer follows later as a Response
  // signal on that path. A caller ":1.42" with the token "t1" gets
  // "/org/freedesktop/portal/desktop/request/1_42/t1".
  QDBusObjectPath OpenFile(const QString&, const QString& title, const QVariantMap& options,
                           const QDBusMessage& message) {
    asked = options;
    askedTitle = title;
    // The unique bus name loses its leading colon and its dots become underscores, since an object
    // path element may hold only letters, digits and underscores.
    QString sender = message.service().mid(1);
    sender.replace('.', '_');
    const QString path = "/org/freedesktop/portal/desktop/request/" + sender + "/" +
                         options.value("handle_token").toString();
    // The user picks after the request was answered.
    QTimer::singleShot(0, this, [this, path] {
      // The lambda reads `response` and `uris` when the timer fires, so a case must leave them
      // alone until its answer has arrived.
      QDBusMessage answer =
          QDBusMessage::createSignal(path, "org.freedesktop.portal.Request", "Response");
      answer << response << QVariantMap{{"uris", uris}};
      bus_.send(answer);
    });
    return QDBusObjectPath(path);
  }

 private:
  QDBusConnection bus_;
};

// Waits for whichever signal comes first, for about 20 seconds at most (2000 rounds of 10 ms), and
// returns false when neither came. qWait keeps the event loop running, which the fake's timer
// needs.
bool waitFor(const QSignalSpy& a, const QSignalSpy& b) {
  for (int round = 0; round < 2000 && a.isEmpty() && b.isEmpty(); ++round) QTest::qWait(10);
  return !a.isEmpty() || !b.isEmpty();
}

TEST(FolderChooser, KeepsOnlyLocalFolders) {
  EXPECT_EQ(FolderChooser::localFolders({"file:///home/ann/Photos", "https://example.org/x",
                                         "file:///home/ann/My%20Notes", "", "not a uri"}),
            (QList<QUrl>{QUrl("file:///home/ann/Photos"), QUrl("file:///home/ann/My%20Notes")}));
}

TEST(FolderChooser, AsksThePortalForSeveralFolders) {
  if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
  // A named connection separate from the shared sessionBus(); the same name releases it at the end
  // of the test.
  QDBusConnection portalBus =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-portal");
  ASSERT_TRUE(portalBus.isConnected());
  FakeFileChooser portal(portalBus);
  ASSERT_TRUE(portalBus.registerObject("/org/freedesktop/portal/desktop", &portal,
                                       QDBusConnection::ExportAllSlots |
                                           QDBusConnection::ExportAllProperties));
  // The name is claimed after the object is registered, so whoever finds the service also finds
  // its chooser.
  ASSERT_TRUE(portalBus.registerService("org.freedesktop.portal.Desktop"));

  struct Case {
    const char* name;
    uint version;
    uint response;
    QStringList uris;
    // nullopt: no chooser that picks folders.
    std::optional<QList<QUrl>> chosen;
  };
  // An empty list and nullopt differ: cancelling still emits `chosen`, with no folders, while
  // version 2 must lead to `unavailable`.
  const Case cases[] = {
      {"two folders", 3, 0, {"file:///home/ann/Photos", "file:///home/ann/Tax%202025"},
       QList<QUrl>{QUrl("file:///home/ann/Photos"), QUrl("file:///home/ann/Tax%202025")}},
      {"a remote place among them", 4, 0, {"sftp://nas/backup", "file:///srv/music"},
       QList<QUrl>{QUrl("file:///srv/music")}},
      {"cancelled", 3, 1, {"file:///home/ann/Photos"}, QList<QUrl>{}},
      {"a chooser too old for folders", 2, 0, {"file:///home/ann/Photos"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    portal.portalVersion = c.version;
    portal.response = c.response;
    portal.uris = c.uris;
    // Clears the previous case's request, or the check that an old chooser is not asked would see
    // a stale one.
    portal.asked.reset();
    FolderChooser chooser;
    // Both spies are attached before open(), so a signal emitted during the call is counted too.
    QSignalSpy chosen(&chooser, &FolderChooser::chosen);
    QSignalSpy unavailable(&chooser, &FolderChooser::unavailable);
    chooser.open("Folder");
    ASSERT_TRUE(waitFor(chosen, unavailable));
    if (!c.chosen) {
      EXPECT_EQ(unavailable.count(), 1);
      EXPECT_FALSE(portal.asked) << "an old chooser is not asked";
      continue;
    }
    // Fatal, because the next line reads the first recorded signal.
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.first().first().value<QList<QUrl>>(), *c.chosen);
    ASSERT_TRUE(portal.asked);
    EXPECT_EQ(portal.asked->value("multiple"), QVariant(true));
    EXPECT_EQ(portal.asked->value("directory"), QVariant(true));
    EXPECT_EQ(portal.askedTitle, "Folder");
  }

  // Without the portal, the chooser says so.
  portalBus.unregisterService("org.freedesktop.portal.Desktop");
  portalBus.unregisterObject("/org/freedesktop/portal/desktop");
  FolderChooser chooser;
  QSignalSpy chosen(&chooser, &FolderChooser::chosen);
  QSignalSpy unavailable(&chooser, &FolderChooser::unavailable);
  chooser.open("Folder");
  ASSERT_TRUE(waitFor(chosen, unavailable));
  EXPECT_EQ(unavailable.count(), 1);
  // Gives up the named reference; the connection itself closes once `portalBus` and the fake's
  // copy are gone as well.
  QDBusConnection::disconnectFromBus("fake-portal");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "folder_chooser_test.moc"
