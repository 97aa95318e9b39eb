// Every test run gets a private home, so nothing reaches the user's own
// settings, key file or folders. Under support/with-keyring.sh (which makes
// its own home and session bus; the test sets ZELVO_TEST_PRIVATE_BUS) that is
// left as it is; everywhere else the session bus leads nowhere, so the key
// store sees no Secret Service.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  QTemporaryDir home;
  if (qEnvironmentVariableIsEmpty("ZELVO_TEST_PRIVATE_BUS")) {
    const QByteArray path = home.path().toUtf8();
    qputenv("HOME", path);
    qputenv("XDG_CONFIG_HOME", path + "/.config");
    qputenv("XDG_DATA_HOME", path + "/.local/share");
    qputenv("XDG_CACHE_HOME", path + "/.cache");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zelvo-test-bus");
    qunsetenv("DISPLAY");
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
