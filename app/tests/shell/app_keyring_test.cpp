// The built application as a new user starts it, on desktops whose keyring
// behaves in each of the ways a keyring does: unlocked; locked, with an
// unlock prompt that is refused or that nobody ever answers; asking for a new
// keyring password that nobody gives; and no keyring at all. Each test has a
// private home, a private session bus (no service is started on it by
// activation), a real keyring daemon where it needs one, and a network
// namespace and an X server of its own (see CMakeLists.txt).
//
// In every case the window and the server come up without waiting for the
// keyring, SIGTERM ends the application, and the identity the device is known
// by stays the same from launch to launch, however the keyring answered in
// between. Bounds on waits guard against hanging; they measure nothing.
#include "shell_testing.hpp"
#include <gtest/gtest.h>
#include <signal.h>
#include <zelvo.h>

#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

QT_BEGIN_NAMESPACE
// Fingerprints in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << text.toStdString();
}
QT_END_NAMESPACE

namespace {

const QString kPassword = QStringLiteral("zelvo-test");
const QString kInfoPath = QStringLiteral("127.0.0.1:3333/api/trevalin/v2/info");

using zelvo::testing::eventually;

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

bool hasSanitizerReport(const QString& log) {
  return log.contains(QStringLiteral("ERROR: AddressSanitizer")) ||
         log.contains(QStringLiteral("ERROR: LeakSanitizer")) ||
         log.contains(QStringLiteral("runtime error:"));
}

// The desktop's prompter as the keyring daemon reaches it on the bus: it
// refuses every prompt, or takes each one and never answers it.
class Prompter : public QDBusVirtualObject {
 public:
  explicit Prompter(bool refuse) : refuse_(refuse) {}
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
    if (message.member() == QLatin1String("BeginPrompting")) ++prompts;
    bus.send(refuse_ ? message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                QStringLiteral("no prompt here"))
                     : message.createReply());
    return true;
  }
  int prompts = 0;

 private:
  bool refuse_;
};

class AppKeyringTest : public ::testing::Test {
 protected:
  enum class Keyring { unlocked, locked, noLoginKeyring };

  void SetUp() override {
#ifndef ZELVO_EXECUTABLE
    GTEST_SKIP() << "built without the application";
#else
    ASSERT_TRUE(home_.isValid());
    runtime_ = home_.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime_));
    QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(home_.filePath(QStringLiteral("no-services")));
#endif
  }

  void TearDown() override {
    if (bus_) {
      const QString name = bus_->name();
      bus_.reset();
      QDBusConnection::disconnectFromBus(name);
    }
    stopKeyring();
    if (busDaemon_.state() != QProcess::NotRunning) {
      busDaemon_.terminate();
      busDaemon_.waitForFinished(10000);
    }
  }

  QString settingsPath() const {
    return home_.filePath(QStringLiteral(".config/zelvo/settings.cbor"));
  }
  QString keyFilePath() const {
    return home_.filePath(QStringLiteral(".local/share/zelvo/device-key.pem"));
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home_.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home_.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               busAddress_.isEmpty() ? QStringLiteral("unix:path=/nonexistent/zelvo-test-bus")
                                     : busAddress_);
    env.insert(QStringLiteral("ZELVO_SCREENSHOT_PATH"),
               home_.filePath(QStringLiteral("window.png")));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    env.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    return env;
  }

  // A session bus of the test's own, on which nothing is started on demand:
  // only what a test starts answers there.
  void startBus() {
    const QString config = home_.filePath(QStringLiteral("bus.conf"));
    writeFile(config, QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <servicedir>%2</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                          .arg(runtime_, home_.filePath(QStringLiteral("no-services")))
                          .toUtf8());
    busDaemon_.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")});
    ASSERT_TRUE(busDaemon_.waitForStarted(30000));
    ASSERT_TRUE(eventually([&] { return busDaemon_.canReadLine(); }, 30000));
    busAddress_ = QString::fromUtf8(busDaemon_.readLine()).trimmed();
    bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(busAddress_, QStringLiteral("zelvo-test-bus")));
    ASSERT_TRUE(bus_->isConnected()) << busAddress_.toStdString();
  }

  // The keyring daemon on that bus. Its keyrings live in the test's home, so
  // a keyring made unlocked stays on disk for a later, locked start.
  void startKeyring(Keyring keyring) {
    stopKeyring();
    keyringDaemon_ = std::make_unique<QProcess>();
    keyringDaemon_->setProcessEnvironment(environment());
    keyringDaemon_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
    arguments << (keyring == Keyring::unlocked ? QStringLiteral("--unlock")
                                               : QStringLiteral("--start"));
    if (keyring == Keyring::noLoginKeyring) {
      QDir(home_.filePath(QStringLiteral(".local/share/keyrings"))).removeRecursively();
    }
    keyringDaemon_->start(QStringLiteral("gnome-keyring-daemon"), arguments);
    ASSERT_TRUE(keyringDaemon_->waitForStarted(30000));
    if (keyring == Keyring::unlocked) {
      keyringDaemon_->write(kPassword.toUtf8());
      keyringDaemon_->waitForBytesWritten(10000);
    }
    keyringDaemon_->closeWriteChannel();
    ASSERT_TRUE(eventually(
        [&] {
          return bus_->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
        },
        30000));
    if (keyring != Keyring::unlocked) return;
    // Unlocked means the login keyring is there, open, and the default.
    ASSERT_TRUE(eventually(
        [&] {
          QDBusMessage alias = QDBusMessage::createMethodCall(
              QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
              QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
          alias << QStringLiteral("default");
          const QDBusMessage reply = bus_->call(alias);
          return reply.type() == QDBusMessage::ReplyMessage &&
                 reply.arguments().value(0).value<QDBusObjectPath>().path().endsWith(
                     QStringLiteral("/login"));
        },
        30000));
  }

  void stopKeyring() {
    if (!keyringDaemon_) return;
    keyringDaemon_->terminate();
    if (!keyringDaemon_->waitForFinished(10000)) keyringDaemon_->kill();
    keyringDaemon_->waitForFinished();
    keyringDaemon_.reset();
    if (bus_) {
      eventually(
          [&] {
            return !bus_->interface()->isServiceRegistered(
                QStringLiteral("org.freedesktop.secrets"));
          },
          10000);
    }
  }

  void offerPrompter(Prompter* prompter) {
    bus_->unregisterObject(QStringLiteral("/org/gnome/keyring/Prompter"));
    bus_->unregisterService(QStringLiteral("org.gnome.keyring.SystemPrompter"));
    if (!prompter) return;
    ASSERT_TRUE(bus_->registerVirtualObject(QStringLiteral("/org/gnome/keyring/Prompter"), prompter,
                                            QDBusConnection::SubPath));
    ASSERT_TRUE(bus_->registerService(QStringLiteral("org.gnome.keyring.SystemPrompter")));
  }

  // A client certificate for the HTTPS server, which asks for one.
  void makeClientCertificate() {
    char* text = zelvo_generate_security_context();
    const auto me = nlohmann::json::parse(text);
    zelvo_free_string(text);
    clientCert_ = home_.filePath(QStringLiteral("client-cert.pem"));
    clientKey_ = home_.filePath(QStringLiteral("client-key.pem"));
    writeFile(clientCert_, QByteArray::fromStdString(me["certificate"].get<std::string>()));
    writeFile(clientKey_, QByteArray::fromStdString(me["privateKey"].get<std::string>()));
  }

  void useHttps() {
    zelvo::platform::UserDefaults settings(settingsPath());
    settings.setFlag(QStringLiteral("use_https"), true);
    ASSERT_TRUE(settings.sync());
    makeClientCertificate();
  }

  // One launch of the application, from start to SIGTERM.
  class Launch {
   public:
    Launch(AppKeyringTest& test) : test_(test) {
      process_.setProcessEnvironment(test.environment());
      process_.setProcessChannelMode(QProcess::SeparateChannels);
      // Another build of the application may be named (a release build, or
      // an earlier version to compare with).
      process_.start(
          qEnvironmentVariable("ZELVO_TEST_EXECUTABLE", QStringLiteral(ZELVO_EXECUTABLE)), {});
    }
    ~Launch() {
      if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
      }
    }

    // The device's fingerprint as its server gives it; empty when the server
    // never answered.
    QString fingerprint(bool https = false) {
      QString found;
      eventually([&] {
        if (process_.state() == QProcess::NotRunning) return true;
        QProcess curl;
        QStringList arguments{QStringLiteral("-sS"), QStringLiteral("--max-time"),
                              QStringLiteral("5")};
        if (https) {
          arguments << QStringLiteral("-k") << QStringLiteral("--cert") << test_.clientCert_
                    << QStringLiteral("--key") << test_.clientKey_
                    << QStringLiteral("https://") + kInfoPath;
        } else {
          arguments << QStringLiteral("http://") + kInfoPath;
        }
        curl.start(QStringLiteral("curl"), arguments);
        if (!curl.waitForFinished(10000) || curl.exitCode() != 0) return false;
        found = QJsonDocument::fromJson(curl.readAllStandardOutput())
                    .object()
                    .value(QStringLiteral("fingerprint"))
                    .toString();
        return !found.isEmpty();
      });
      return found;
    }

    // A picture of the window, on request: the window is up and its event
    // loop runs.
    bool windowShown() {
      const QString path = test_.home_.filePath(QStringLiteral("window.png"));
      QFile::remove(path);
      int tries = 0;
      return eventually(
                 [&] {
                   if (process_.state() == QProcess::NotRunning) return true;
                   // Asked again now and then: a request that came before the window
                   // was there is not remembered.
                   if (tries++ % 40 == 0) ::kill(static_cast<pid_t>(process_.processId()), SIGUSR1);
                   return QFile::exists(path) && !QImage(path).isNull();
                 },
                 60000) &&
             QFile::exists(path);
    }

    // SIGTERM, and the application's end.
    void terminate() {
      ASSERT_EQ(process_.state(), QProcess::Running) << log().toStdString();
      ASSERT_EQ(::kill(static_cast<pid_t>(process_.processId()), SIGTERM), 0);
      ASSERT_TRUE(process_.waitForFinished(20000)) << "SIGTERM did not end the application";
      const QString text = log();
      EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit) << text.toStdString();
      EXPECT_EQ(process_.exitCode(), 0) << text.toStdString();
      EXPECT_FALSE(hasSanitizerReport(text)) << text.toStdString();
    }

    QString log() {
      log_ += QString::fromLocal8Bit(process_.readAllStandardError());
      return log_;
    }

   private:
    AppKeyringTest& test_;
    QProcess process_;
    QString log_;
  };

  enum class Until { served, keyInService };

  // One launch that serves its info and is ended by SIGTERM: its fingerprint.
  // With keyInService it ends only once the keyring has taken the key out of
  // the owner-only file (the keyring answers through the application's event
  // loop, which is busy drawing its first frames).
  // `alsoWaitFor`: a condition the launch must see before it ends (the
  // application may be served before the keyring got its request).
  QString launchOnce(Until until = Until::served, bool https = false,
                     const std::function<bool()>& alsoWaitFor = {}) {
    Launch app(*this);
    const QString fingerprint = app.fingerprint(https);
    EXPECT_FALSE(fingerprint.isEmpty()) << "the server never answered: " << app.log().toStdString();
    EXPECT_TRUE(app.windowShown()) << app.log().toStdString();
    if (until == Until::keyInService) {
      EXPECT_TRUE(eventually([&] { return !QFileInfo::exists(keyFilePath()); }))
          << "the key stayed in the file: " << app.log().toStdString();
    }
    if (alsoWaitFor) EXPECT_TRUE(eventually(alsoWaitFor)) << app.log().toStdString();
    app.terminate();
    return fingerprint;
  }

  std::optional<QString> storedFingerprint() const {
    return zelvo::platform::UserDefaults(settingsPath()).text(QStringLiteral("sec_fingerprint"));
  }

  QTemporaryDir home_;
  QString runtime_;
  QProcess busDaemon_;
  QString busAddress_;
  std::unique_ptr<QDBusConnection> bus_;
  std::unique_ptr<QProcess> keyringDaemon_;
  QString clientCert_;
  QString clientKey_;
};

TEST_F(AppKeyringTest, UnlockedKeyringKeepsTheKeyAndTheIdentity) {
  startBus();
  startKeyring(Keyring::unlocked);
  // The service takes the key: no copy stays in a file.
  const QString first = launchOnce(Until::keyInService);
  ASSERT_FALSE(first.isEmpty());
  EXPECT_EQ(storedFingerprint(), first);
  EXPECT_FALSE(readFile(settingsPath()).contains("PRIVATE KEY"));
  EXPECT_EQ(launchOnce(), first);
  EXPECT_FALSE(QFileInfo::exists(keyFilePath()));
}

// A locked keyring whose unlock prompt nobody answers, then one whose prompt is
// refused: the device runs with an identity of its own for those launches,
// and is itself again once the keyring opens.
TEST_F(AppKeyringTest, LockedKeyringNeverCostsTheIdentity) {
  startBus();
  startKeyring(Keyring::unlocked);
  const QString stored = launchOnce(Until::keyInService);
  ASSERT_FALSE(stored.isEmpty());
  const QByteArray settingsBefore = readFile(settingsPath());

  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "prompt refused" : "prompt never answered");
    startKeyring(Keyring::locked);
    Prompter prompter(refuse);
    offerPrompter(&prompter);
    const QString meanwhile =
        launchOnce(Until::served, false, [&] { return prompter.prompts >= 1; });
    EXPECT_FALSE(meanwhile.isEmpty());
    EXPECT_NE(meanwhile, stored);
    EXPECT_GE(prompter.prompts, 1);
    EXPECT_EQ(readFile(settingsPath()), settingsBefore);
    EXPECT_FALSE(QFileInfo::exists(keyFilePath()));
    offerPrompter(nullptr);
  }

  startKeyring(Keyring::unlocked);
  EXPECT_EQ(launchOnce(), stored);
}

// The first launch on a desktop whose keyring must first be given a password,
// and nobody gives it: the key waits in the owner-only file, and the next
// launch is the same device.
TEST_F(AppKeyringTest, KeyringAskingForANewPasswordDoesNotHoldTheStartUp) {
  startBus();
  startKeyring(Keyring::noLoginKeyring);
  Prompter prompter(false);
  offerPrompter(&prompter);
  const QString first = launchOnce();
  ASSERT_FALSE(first.isEmpty());
  EXPECT_EQ(storedFingerprint(), first);
  EXPECT_TRUE(readFile(keyFilePath()).contains("PRIVATE KEY"));
  EXPECT_EQ(launchOnce(), first);
}

TEST_F(AppKeyringTest, WithoutAnyKeyringTheKeyFileKeepsTheIdentity) {
  const QString first = launchOnce();
  ASSERT_FALSE(first.isEmpty());
  EXPECT_EQ(storedFingerprint(), first);
  EXPECT_EQ(int(QFileInfo(keyFilePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther)), 0);
  EXPECT_TRUE(readFile(keyFilePath()).contains("CERTIFICATE"));
  EXPECT_EQ(launchOnce(), first);
}

// Something unreadable in the owner-only key file while the keyring holds the
// good key: the good key stays, and HTTPS keeps working with it.
TEST_F(AppKeyringTest, AnUnreadableKeyFileNeverReplacesTheKeyringsKey) {
  startBus();
  startKeyring(Keyring::unlocked);
  useHttps();
  const QString stored = launchOnce(Until::keyInService, true);
  ASSERT_FALSE(stored.isEmpty());
  writeFile(keyFilePath(), "-----BEGIN PRIVATE KEY-----\ngarbage\n-----END PRIVATE KEY-----\n");
  EXPECT_EQ(launchOnce(Until::served, true), stored);
  EXPECT_EQ(launchOnce(Until::served, true), stored);
}

// A settings file cut short: the settings start afresh, the damaged file is
// kept beside them, and the identity (its certificate kept with the key) is
// the same.
TEST_F(AppKeyringTest, ADamagedSettingsFileKeepsTheIdentity) {
  startBus();
  startKeyring(Keyring::unlocked);
  const QString stored = launchOnce(Until::keyInService);
  ASSERT_FALSE(stored.isEmpty());
  const QByteArray whole = readFile(settingsPath());
  writeFile(settingsPath(), whole.left(whole.size() / 2));
  EXPECT_EQ(launchOnce(), stored);
  const QStringList kept = QDir(QFileInfo(settingsPath()).absolutePath())
                               .entryList({QStringLiteral("settings.cbor.damaged-*")});
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(readFile(QFileInfo(settingsPath()).absolutePath() + QStringLiteral("/") + kept.first()),
            whole.left(whole.size() / 2));
  EXPECT_EQ(storedFingerprint(), stored);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
