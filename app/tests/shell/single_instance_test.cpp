/*
 * Tests how a later launch passes its file URLs to an instance that is already running. The
 * message and argument tests work on plain values, without a socket. The fixture tests put a Unix
 * socket in a temporary directory, where one SingleInstance listens and reports through
 * urlsReceived while a second one, a raw socket or the built executable plays the peer. Where both
 * sides are live, the peer runs on another thread or in another process, because the test thread
 * has to keep turning the event loop that serves the listening side.
 */
#include "single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <future>

namespace zelvo::app {
namespace {

TEST(HandOffMessage, RoundTripsUrlsInOrder) {
  // The space, the '#' and the non-ASCII letters are the risky parts: a '#' left unescaped would
  // turn "1.txt" into a URL fragment.
  const QList<QUrl> urls = {QUrl::fromLocalFile("/tmp/a b#1.txt"),
                            QUrl::fromLocalFile("/home/u/Ünïcode/photo.jpg")};
  QList<QUrl> decoded;
  ASSERT_TRUE(decodeHandOff(encodeHandOff(urls).trimmed(), &decoded));
  EXPECT_EQ(decoded, urls);
  // decoded still holds two URLs here, so an empty result shows that a successful decode replaces
  // the list instead of adding to it.
  ASSERT_TRUE(decodeHandOff(encodeHandOff({}).trimmed(), &decoded));
  EXPECT_TRUE(decoded.isEmpty());
}

TEST(HandOffMessage, RejectsAnythingElse) {
  // In order: no text, a wrong top-level type, a syntax error, urls as a string, a non-string
  // element, a missing key, and a URL whose IPv6 bracket is not closed.
  for (const char* message : {"", "[]", "not json", "{\"urls\": \"file:///x\"}", "{\"urls\": [1]}",
                              "{\"other\": []}", "{\"urls\": [\"http://[::1\"]}"}) {
    // The list starts with one URL, so a size of 1 afterwards shows that a refused message neither
    // clears nor extends the caller's list.
    QList<QUrl> urls = {QUrl("file:///kept")};
    EXPECT_FALSE(decodeHandOff(message, &urls)) << message;
    EXPECT_EQ(urls.size(), 1) << message;
  }
}

TEST(LaunchArguments, BecomeAbsoluteFileUrls) {
  struct Case {
    QString argument;
    QUrl expected;
  };
  // "../up/a b.png" climbs from /work/dir to /work and gives /work/up/a b.png. In
  // "/abs/#hash%20.txt" the '#' and "%20" are literal file name characters, and "c:odd" stays a
  // file name although it reads like a URL with the scheme "c".
  const Case cases[] = {
      {"notes.txt", QUrl::fromLocalFile("/work/dir/notes.txt")},
      {"../up/a b.png", QUrl::fromLocalFile("/work/up/a b.png")},
      {"/abs/#hash%20.txt", QUrl::fromLocalFile("/abs/#hash%20.txt")},
      {"file:///already/url.txt", QUrl("file:///already/url.txt")},
      {"c:odd", QUrl::fromLocalFile("/work/dir/c:odd")},
  };
  for (const Case& c : cases) {
    const QList<QUrl> urls = urlsFromArguments({c.argument}, "/work/dir");
    ASSERT_EQ(urls.size(), 1) << c.argument.toStdString();
    EXPECT_EQ(urls[0], c.expected) << c.argument.toStdString();
  }
  // An empty argument gives no URL; resolved as a path it would name the working directory itself.
  EXPECT_TRUE(urlsFromArguments({""}, "/x").isEmpty());
}

// Each test gets its own fixture object and so its own directory, which keeps socket files from
// one test out of the next.
class SingleInstanceTest : public ::testing::Test {
 protected:
  QString socketPath() const { return dir_.filePath("instance"); }
  QTemporaryDir dir_;
};

TEST_F(SingleInstanceTest, NoRunningInstanceMeansNoHandOff) {
  SingleInstance later(socketPath());
  EXPECT_FALSE(later.handOff({QUrl::fromLocalFile("/tmp/x")}, 2000));
}

TEST_F(SingleInstanceTest, LaterLaunchHandsItsUrlsToTheRunningOne) {
  SingleInstance running(socketPath());
  ASSERT_TRUE(running.listen());
  // A spy records only what is emitted after it is built, so it has to exist before the sender
  // starts.
  QSignalSpy received(&running, &SingleInstance::urlsReceived);
  const QList<QUrl> urls = {QUrl::fromLocalFile("/tmp/one.txt"), QUrl::fromLocalFile("/tmp/two")};

  // The later launch blocks on its socket, so it runs beside the event loop.
  auto later = std::async(std::launch::async, [&] {
    // Built inside the lambda so that the object belongs to the thread that blocks on it.
    SingleInstance instance(socketPath());
    return instance.handOff(urls, 10000);
  });
  ASSERT_TRUE(received.wait(10000));
  EXPECT_EQ(received.at(0).at(0).value<QList<QUrl>>(), urls);
  // The URLs have arrived, but handOff may still be waiting for its answer. Calling get() at once
  // would block this thread and with it the loop the listening side needs.
  while (later.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    QCoreApplication::processEvents();
  EXPECT_TRUE(later.get());
}

TEST_F(SingleInstanceTest, GarbageFromTheSocketIsDroppedWithoutEffect) {
  SingleInstance running(socketPath());
  ASSERT_TRUE(running.listen());
  QSignalSpy received(&running, &SingleInstance::urlsReceived);
  auto sender = std::async(std::launch::async, [&] {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(5000)) return false;
    // Well-formed JSON with a complete line, so it is the type of urls that gets it refused.
    socket.write("{\"urls\": 5}\n");
    socket.waitForBytesWritten(5000);
    // The running instance hangs up instead of answering.
    socket.waitForDisconnected(5000);
    return socket.readAll().isEmpty();
  });
  while (sender.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    QCoreApplication::processEvents();
  EXPECT_TRUE(sender.get());
  EXPECT_EQ(received.count(), 0);
}

TEST_F(SingleInstanceTest, LeftoverSocketFileOfACrashedInstanceIsReplaced) {
  // A bound socket that nobody listens on any more, as a killed process leaves it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(socketPath());
  std::memcpy(address.sun_path, path.constData(), path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  // Closing a bound Unix socket leaves its file behind, and a plain bind to the same path would
  // fail while that file exists.
  ASSERT_TRUE(QFile::exists(socketPath()));

  SingleInstance later(socketPath());
  EXPECT_FALSE(later.handOff({}, 2000));
  EXPECT_TRUE(later.listen());
}

TEST_F(SingleInstanceTest, SocketIsOnlyForTheUser) {
  SingleInstance running(socketPath());
  ASSERT_TRUE(running.listen());
  const QFile::Permissions permissions = QFile::permissions(socketPath());
  // On Linux, connecting to a Unix socket needs write permission on its file, so these bits decide
  // which other users could send URLs.
  EXPECT_FALSE(permissions &
               (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
}

// The real executable, launched a second time with a file, gives the file to
// the running instance and ends at once with status 0, before it could start
// a store or a server of its own.
TEST_F(SingleInstanceTest, SecondLaunchOfTheExecutableHandsOffAndEnds) {
#ifndef ZELVO_EXECUTABLE
  GTEST_SKIP() << "built without the application executable";
#else
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_RUNTIME_DIR", runtime.path());
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  // The child gets the directory through its own environment and this process through qputenv.
  // Both must agree, and this must come before running is built, because its default path depends
  // on the variable.
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  SingleInstance running;  // the default path, as the executable computes it
  ASSERT_EQ(running.socketPath(), QDir(runtime.path()).filePath("zelvo-instance"));
  ASSERT_TRUE(running.listen());
  QSignalSpy received(&running, &SingleInstance::urlsReceived);

  QProcess second;
  second.setProcessEnvironment(environment);
  // The relative argument "report.pdf" is resolved against this directory. The file is not
  // created, as only its URL matters.
  second.setWorkingDirectory(dir_.path());
  second.start(ZELVO_EXECUTABLE, {"report.pdf"});
  ASSERT_TRUE(received.wait(30000)) << second.readAllStandardError().toStdString();
  EXPECT_EQ(received.at(0).at(0).value<QList<QUrl>>(),
            QList<QUrl>{QUrl::fromLocalFile(dir_.filePath("report.pdf"))});
  ASSERT_TRUE(second.waitForFinished(30000));
  // The exit code means something only after a normal exit, so this is checked first.
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
#endif
}

}  // namespace
}  // namespace zelvo::app

int main(int argc, char** argv) {
  // Sockets, processes and signal waits need an application object, so it is built before the
  // tests and outlives them.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
