// The key stores: the Secret Service of a real keyring daemon on a private
// session bus (see support/with-keyring.sh), unlocked, and locked with a
// prompter of the test's own that refuses, or takes the prompt and never
// answers; no Secret Service at all; and the owner-only key file.
#include "platform/key_store.h"
#include "platform/owner_only.h"
#include "test_support.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zelvo {
namespace {

using platform::KeyStore;
using ReadStatus = KeyStore::ReadStatus;
using testing::modeOf;
using testing::readFile;
using testing::waitUntil;

const QByteArray kPem = QByteArrayLiteral(
    "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg\x01\n-----END PRIVATE KEY-----\n");

// One read or write, and its answer once it came.
struct Answer {
  std::optional<KeyStore::ReadResult> read;
  std::optional<bool> written;
  bool waitingForUser = false;
};

std::shared_ptr<Answer> readFrom(KeyStore& store) {
  auto answer = std::make_shared<Answer>();
  store.read([answer](const KeyStore::ReadResult& result) { answer->read = result; },
             [answer] { answer->waitingForUser = true; });
  return answer;
}

std::shared_ptr<Answer> writeTo(KeyStore& store, const QByteArray& secret) {
  auto answer = std::make_shared<Answer>();
  store.write(secret, [answer](bool stored) { answer->written = stored; });
  return answer;
}

KeyStore::ReadResult readNow(KeyStore& store) {
  auto answer = readFrom(store);
  EXPECT_TRUE(waitUntil([&] { return answer->read.has_value(); }));
  return answer->read.value_or(KeyStore::ReadResult{});
}

bool writeNow(KeyStore& store, const QByteArray& secret) {
  auto answer = writeTo(store, secret);
  EXPECT_TRUE(waitUntil([&] { return answer->written.has_value(); }));
  return answer->written.value_or(false);
}

// --- with a Secret Service -------------------------------------------------

TEST(KeyStoreServiceTest, SecretServiceWritesAndReadsBack) {
  auto store = platform::makeSecretServiceKeyStore(QStringLiteral("Zelvo test"),
                                                   QStringLiteral("device-private-key"));
  auto first = readFrom(*store);
  EXPECT_TRUE(waitUntil([&] { return first->read.has_value(); }));
  EXPECT_EQ(first->read->status, ReadStatus::notFound);
  EXPECT_FALSE(first->waitingForUser);
  // Each answer comes from the event loop, never inside the call.
  auto pending = readFrom(*store);
  EXPECT_FALSE(pending->read);
  ASSERT_TRUE(writeNow(*store, kPem));
  // Another handle on the same item sees the same secret.
  auto other = platform::makeSecretServiceKeyStore(QStringLiteral("Zelvo test"),
                                                   QStringLiteral("device-private-key"));
  const auto read = readNow(*other);
  EXPECT_EQ(read.status, ReadStatus::found);
  EXPECT_EQ(read.secret, kPem);
  ASSERT_TRUE(writeNow(*store, "replaced"));
  EXPECT_EQ(readNow(*other).secret, QByteArray("replaced"));
  // A store that goes away takes its pending answers with it.
  auto dropped = readFrom(*other);
  other.reset();
  EXPECT_TRUE(waitUntil([&] { return pending->read.has_value(); }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(dropped->read);
}

// --- a locked keyring ------------------------------------------------------

// Stands in for the desktop's prompter: the keyring daemon asks it to show
// the unlock prompt. It refuses, or takes the request and never answers.
class Prompter : public QDBusVirtualObject {
 public:
  explicit Prompter(bool refuse) : refuse_(refuse) {}
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
    ++requests;
    bus.send(refuse_ ? message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                QStringLiteral("no prompt here"))
                     : message.createReply());
    return true;
  }
  int requests = 0;

 private:
  bool refuse_;
};

class LockedKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("ZELVO_TEST_LOCKED_KEYRING")) {
      GTEST_SKIP() << "needs a keyring of its own (support/with-keyring.sh)";
    }
    store_ = platform::makeSystemSecretService();
    // An item to find, then the whole keyring locked.
    if (readNow(*store_).status == ReadStatus::notFound) ASSERT_TRUE(writeNow(*store_, kPem));
    QDBusMessage lock = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    lock << QVariant::fromValue(QList<QDBusObjectPath>{
        QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(lock);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }

  void TearDown() override {
    auto bus = QDBusConnection::sessionBus();
    bus.unregisterService(QStringLiteral("org.gnome.keyring.SystemPrompter"));
    bus.unregisterObject(QStringLiteral("/org/gnome/keyring/Prompter"));
  }

  void offerPrompter(Prompter& prompter) {
    auto bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/gnome/keyring/Prompter"), &prompter,
                                          QDBusConnection::SubPath));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.gnome.keyring.SystemPrompter")));
  }

  std::unique_ptr<KeyStore> store_;
};

// A locked item whose unlock prompt is refused is there, unread: it must not
// read as missing, or a new key would be written over it.
TEST_F(LockedKeyringTest, ARefusedPromptReadsAsUnavailableNotAsMissing) {
  Prompter prompter(true);
  offerPrompter(prompter);
  const auto read = readNow(*store_);
  EXPECT_EQ(read.status, ReadStatus::unavailable);
  EXPECT_TRUE(read.secret.isEmpty());
  EXPECT_GE(prompter.requests, 1);
}

// A prompt nobody answers keeps the read pending, and nothing waits for it.
TEST_F(LockedKeyringTest, APromptNobodyAnswersLeavesTheReadPending) {
  Prompter prompter(false);
  offerPrompter(prompter);
  auto read = readFrom(*store_);
  // Said at once, so that nobody waits for the answer.
  ASSERT_TRUE(waitUntil([&] { return read->waitingForUser; }));
  ASSERT_TRUE(waitUntil([&] { return prompter.requests > 0; }));
  for (int round = 0; round < 50; ++round) QCoreApplication::processEvents();
  EXPECT_FALSE(read->read);
  auto write = writeTo(*store_, "other");
  for (int round = 0; round < 50; ++round) QCoreApplication::processEvents();
  EXPECT_FALSE(write->written);
  // Going away with answers pending is clean.
  store_.reset();
}

// --- without a Secret Service ----------------------------------------------

TEST(KeyStoreNoServiceTest, NoSessionBusMeansNoService) {
  auto service = platform::makeSystemSecretService();
  EXPECT_EQ(readNow(*service).status, ReadStatus::noService);
  EXPECT_FALSE(writeNow(*service, kPem));
}

// --- the owner-only key file -------------------------------------------------

TEST(KeyFileTest, KeyFileRefusesWhatIsNotItsOwnPlainFile) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/keys/device-key.pem");
  platform::KeyFile file(path);
  EXPECT_EQ(file.read().status, ReadStatus::notFound);
  ASSERT_TRUE(file.write(kPem));
  EXPECT_EQ(file.read().secret, kPem);
  EXPECT_EQ(modeOf(path), mode_t(0600));
  EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), mode_t(0700));

  // Widened by someone: narrowed again on the next read.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
  EXPECT_EQ(file.read().status, ReadStatus::found);
  EXPECT_EQ(modeOf(path), mode_t(0600));

  // A link in place of the file is not followed.
  const QString target = dir.path() + QStringLiteral("/elsewhere.pem");
  testing::writeFile(target, "planted");
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QFile::link(target, path));
  EXPECT_EQ(file.read().status, ReadStatus::unavailable);

  // A file of another user is not trusted.
  ASSERT_TRUE(QFile::remove(path));
  testing::writeFile(path, "foreign");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    EXPECT_EQ(file.read().status, ReadStatus::unavailable);
  }
  EXPECT_TRUE(file.remove());
  EXPECT_EQ(file.read().status, ReadStatus::notFound);
  EXPECT_TRUE(file.remove());  // nothing left to remove is no failure
}

TEST(KeyFileTest, AFileSetAsideNeverReplacesAnother) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("device-key.pem"));
  platform::KeyFile file(path);
  QStringList kept;
  for (const QByteArray content : {"first", "second", "third"}) {
    ASSERT_TRUE(file.write(content));
    const auto aside = file.setAside(QStringLiteral("unreadable"));
    ASSERT_TRUE(aside);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(readFile(*aside), content);
    kept.append(*aside);
  }
  // Within one second the names differ only by their count.
  kept.removeDuplicates();
  EXPECT_EQ(kept.size(), 3);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);
  EXPECT_FALSE(platform::moveAside(path, QStringLiteral("unreadable")));  // nothing to move
}

}  // namespace
}  // namespace zelvo
