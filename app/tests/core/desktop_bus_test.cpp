// Showing a file in the file manager: a stand-in file manager on the private
// session bus of support/with-keyring.sh receives the request.
#include "files/file_helper.h"
#include "platform/desktop.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QObject>
#include <QUrl>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

class FileManagerStandIn : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList shown;

 public slots:
  Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString& startupId) {
    Q_UNUSED(startupId);
    shown << uris;
  }
};

TEST(DesktopBusTest, RevealAsksTheFileManagerToShowTheFile) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected());
  // A connection of its own, so the request really crosses the bus.
  QDBusConnection serviceBus =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager"));
  FileManagerStandIn fileManager;
  ASSERT_TRUE(serviceBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                        QDBusConnection::ExportScriptableSlots));
  ASSERT_TRUE(serviceBus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  QTemporaryDir dir;
  const QString file = dir.path() + QStringLiteral("/received report.pdf");
  testing::writeFile(file, "%PDF");
  EXPECT_TRUE(platform::systemDesktop().revealFile(file));
  // Wait for the request to arrive; the bound only keeps a broken bus from
  // hanging the run.
  const QDeadlineTimer bound(60'000);
  while (fileManager.shown.isEmpty() && !bound.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_EQ(fileManager.shown, QStringList{QUrl::fromLocalFile(file).toString()});
  serviceBus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
  QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
}

}  // namespace
}  // namespace zelvo

#include "desktop_bus_test.moc"
