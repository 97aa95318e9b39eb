// The built application as a user starts it: under a private X server, in a
// network namespace of its own (see with-netns.sh), with a fresh home folder.
// curl reads its server's info, the engine's C interface sends it a file,
// which quick save (on by default) puts into the save folder, a picture of the
// window is saved, and a SIGTERM ends it cleanly.
#include "shell_testing.hpp"
#include <gtest/gtest.h>
#include <signal.h>
#include <zelvo.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QColor>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace {

std::string take(char* text) {
  std::string out = text ? text : "";
  zelvo_free_string(text);
  return out;
}

using zelvo::testing::eventually;

struct Curl {
  int exitCode = -1;
  QByteArray body;
};

Curl curl(const QString& url) {
  QProcess process;
  process.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"),
                                         QStringLiteral("5"), url});
  Curl result;
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished();
    return result;
  }
  result.exitCode = process.exitCode();
  result.body = process.readAllStandardOutput();
  return result;
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the sidebar's Send button shows a count: the badge is the only
// strongly green capsule at the right end of that row (light look, the default).
bool sendBadgeShown(const QImage& window) {
  if (window.isNull()) return false;
  const QImage image = window.convertToFormat(QImage::Format_RGB32);
  const qreal ratio = image.devicePixelRatio();
  int emerald = 0;
  for (int y = int(170 * ratio); y < int(220 * ratio) && y < image.height(); ++y) {
    for (int x = int(150 * ratio); x < int(240 * ratio) && x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Strongly green, also under the dim of an open sheet.
      if (c.green() - c.red() > 70 && c.green() - c.blue() > 40) ++emerald;
    }
  }
  return emerald >= 40;
}

// Reports of the sanitizers in the application's error output.
bool hasSanitizerReport(const QString& log) {
  return log.contains(QStringLiteral("ERROR: AddressSanitizer")) ||
         log.contains(QStringLiteral("ERROR: LeakSanitizer")) ||
         log.contains(QStringLiteral("runtime error:"));
}

class AppRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(ZELVO_EXECUTABLE)
    GTEST_SKIP() << "built without the application";
#else
    ASSERT_TRUE(home_.isValid());
    runtime_ = home_.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime_));
    QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
#endif
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home_.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home_.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
    env.insert(QStringLiteral("ZELVO_SCREENSHOT_PATH"), screenshotPath());
    // Qt Quick's software renderer on the X server: the GL driver would leave
    // blocks in a library it unloads before the leak check, where no
    // suppression can name them, and the leak check stays on for this run.
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    return env;
  }

  static QString screenshotPath() {
    QString dir = qEnvironmentVariable("ZELVO_SCREENSHOT_DIR");
    if (dir.isEmpty()) dir = QDir::tempPath();
    QDir().mkpath(dir);
    return QDir(dir).filePath(QStringLiteral("app-window.png"));
  }

  QTemporaryDir home_;
  QString runtime_;
};

TEST_F(AppRunTest, ServesInfoReceivesAFileShowsItsWindowAndQuitsCleanly) {
#if defined(ZELVO_EXECUTABLE)
  QFile::remove(screenshotPath());
  QProcess app;
  app.setProcessEnvironment(environment());
  app.setProcessChannelMode(QProcess::SeparateChannels);
  app.start(QStringLiteral(ZELVO_EXECUTABLE), {});
  ASSERT_TRUE(app.waitForStarted(30000));

  // The server answers on the default port with the device's own record.
  const QString infoUrl = QStringLiteral("http://127.0.0.1:3333/api/trevalin/v2/info");
  Curl info;
  ASSERT_TRUE(eventually([&] {
    info = curl(infoUrl);
    return info.exitCode == 0 && !info.body.isEmpty();
  })) << app.readAllStandardError().toStdString();
  const QJsonObject record = QJsonDocument::fromJson(info.body).object();
  const QString alias = record.value(QStringLiteral("alias")).toString();
  EXPECT_FALSE(alias.trimmed().isEmpty()) << info.body.toStdString();
  EXPECT_FALSE(record.value(QStringLiteral("fingerprint")).toString().isEmpty());

  // A file sent through the engine's C interface, as another device would.
  zelvo_init();
  const auto me = nlohmann::json::parse(take(zelvo_generate_security_context()));
  ASSERT_TRUE(me.contains("fingerprint")) << me.dump();
  const QByteArray content = QByteArrayLiteral("Minutes of the Tuesday meeting\n").repeated(2000);
  QTemporaryDir source;
  const QString sourcePath = source.filePath(QStringLiteral("minutes.txt"));
  {
    QFile file(sourcePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  const nlohmann::json target = {{"privateKey", me["privateKey"]}, {"cert", me["certificate"]},
                                 {"protocol", "HTTP"},           {"ip", "127.0.0.1"},
                                 {"port", 3333}};
  nlohmann::json prepare = target;
  prepare["info"] = {{"alias", "Kitchen Laptop"}, {"version", "2.1"}, {"deviceType", "DESKTOP"},
                     {"token", me["fingerprint"]}, {"port", 53317}, {"protocol", "HTTP"}};
  prepare["files"] = {{"f1",
                       {{"id", "f1"}, {"fileName", "minutes.txt"}, {"size", content.size()},
                        {"fileType", "text/plain"}}}};
  prepare["timeoutMs"] = 30000;
  const std::string preparedText = take(zelvo_send_prepare_upload(prepare.dump().c_str(), -1));
  const auto prepared = nlohmann::json::parse(preparedText);
  ASSERT_EQ(prepared.value("statusCode", 0), 200) << preparedText;
  ASSERT_TRUE(prepared["files"].contains("f1")) << preparedText;

  nlohmann::json upload = target;
  upload["sessionId"] = prepared["sessionId"];
  upload["fileId"] = "f1";
  upload["token"] = prepared["files"]["f1"];
  upload["path"] = sourcePath.toStdString();
  upload["contentLength"] = content.size();
  const std::string uploaded =
      take(zelvo_send_upload_file(upload.dump().c_str(), -1, nullptr, nullptr));
  EXPECT_EQ(nlohmann::json::parse(uploaded), nlohmann::json({{"ok", true}})) << uploaded;

  const QString saved = QDir(home_.path()).filePath(QStringLiteral("Downloads/Zelvo/minutes.txt"));
  EXPECT_TRUE(eventually([&] { return readFile(saved) == content; }, 30000)) << saved.toStdString();

  // A second launch with a file hands it to this instance (which shows it in
  // its Send page's selection) and ends without a server of its own.
  QProcess second;
  second.setProcessEnvironment(environment());
  second.setWorkingDirectory(source.path());
  second.start(QStringLiteral(ZELVO_EXECUTABLE), {QStringLiteral("minutes.txt")});
  ASSERT_TRUE(second.waitForFinished(60000));
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  const Curl again = curl(infoUrl);
  EXPECT_EQ(QJsonDocument::fromJson(again.body).object().value(QStringLiteral("fingerprint")),
            record.value(QStringLiteral("fingerprint")));
  EXPECT_TRUE(app.state() == QProcess::Running);

  // Pictures of the window, on request, until the Send button carries the
  // selection's count (the store adds the handed-over file in the background).
  const auto picture = [&] {
    QFile::remove(screenshotPath());
    if (::kill(static_cast<pid_t>(app.processId()), SIGUSR1) != 0) return QImage();
    if (!eventually([&] { return QFile::exists(screenshotPath()); }, 30000)) return QImage();
    return QImage(screenshotPath());
  };
  QImage window;
  EXPECT_TRUE(eventually([&] {
    window = picture();
    return sendBadgeShown(window);
  }, 30000)) << "no selection badge in " << screenshotPath().toStdString();
  EXPECT_GE(window.width(), 780);
  EXPECT_GE(window.height(), 540);

  // A polite ending: status 0 and nothing from the sanitizers.
  ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
  ASSERT_TRUE(app.waitForFinished(60000));
  const QString log = QString::fromLocal8Bit(app.readAllStandardError());
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << log.toStdString();
  EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
  EXPECT_FALSE(hasSanitizerReport(log)) << log.toStdString();
#endif
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
