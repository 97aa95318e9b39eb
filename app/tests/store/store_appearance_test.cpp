// The desktop's colour scheme through a desktop portal on a private session
// bus (run under with-keyring.sh): this test serves the portal's settings
// interface itself.
#include "window/system_color_scheme.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace zelvo;

namespace {

// Checks how SystemColorScheme reads and follows the desktop's dark or light choice. A fake portal
// object exported on the session bus answers the read with its stored scheme, and the test emits
// its change signal by hand to play the user switching. Portal and client share one process and
// thread, so the tests wait by running the event loop. A separate test checks the value conversion
// without a bus.
class FakePortalSettings : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  uint scheme = 1;

 public slots:
  QDBusVariant Read(const QString& group, const QString& key) {
    if (group != "org.freedesktop.appearance" || key != "color-scheme") return QDBusVariant(0u);
    // Older portals wrap the value twice.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
  }

 signals:
  void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

// Polls every 10 ms and gives up after 20 s; qWait processes events between checks, so bus
// messages and signals can arrive.
bool waitUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 20000) return false;
    QTest::qWait(10);
  }
  return true;
}

TEST(SystemColorScheme, PortalValues) {
  EXPECT_EQ(SystemColorScheme::darkFromPortalValue(1u), std::optional<bool>(true));
  EXPECT_EQ(SystemColorScheme::darkFromPortalValue(2u), std::optional<bool>(false));
  // Zero gives no answer at all, which is distinct from light.
  EXPECT_EQ(SystemColorScheme::darkFromPortalValue(0u), std::nullopt);
  // Two nested wrappers around 1 must be peeled off to reach dark, the shape Read replies with.
  EXPECT_EQ(SystemColorScheme::darkFromPortalValue(
                QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(1u))))),
            std::optional<bool>(true));
  EXPECT_EQ(SystemColorScheme::darkFromPortalValue(QString("dark")), std::nullopt);
}

TEST(SystemColorScheme, ReadsThePortalAndFollowsItsChanges) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
  FakePortalSettings portal;
  ASSERT_TRUE(
      bus.registerObject("/org/freedesktop/portal/desktop", &portal,
                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
  // The name is claimed after the object is exported, so a client that finds the service can
  // already call Read.
  ASSERT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"));

  SystemColorScheme scheme(true);
  QSignalSpy changed(&scheme, &SystemColorScheme::changed);
  ASSERT_TRUE(waitUntil([&] { return scheme.isDark(); }));

  emit portal.SettingChanged("org.freedesktop.appearance", "color-scheme", QDBusVariant(2u));
  ASSERT_TRUE(waitUntil([&] { return !scheme.isDark(); }));
  // Other settings are not ours.
  const int notices = changed.count();
  emit portal.SettingChanged("org.freedesktop.appearance", "accent-color", QDBusVariant(1u));
  // Sent last because it has a visible effect to wait for, light back to dark, while the accent
  // signal has none.
  emit portal.SettingChanged("org.freedesktop.appearance", "color-scheme", QDBusVariant(1u));
  ASSERT_TRUE(waitUntil([&] { return scheme.isDark(); }));
  EXPECT_EQ(changed.count(), notices + 1);

  bus.unregisterService("org.freedesktop.portal.Desktop");
  bus.unregisterObject("/org/freedesktop/portal/desktop");
}

}  // namespace

int main(int argc, char** argv) {
  // The application object must exist before the tests run, since qWait and D-Bus delivery depend
  // on its event handling.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "store_appearance_test.moc"
