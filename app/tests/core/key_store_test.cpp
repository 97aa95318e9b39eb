// The key store against a real Secret Service (a private session bus with an
// unlocked keyring, see support/with-keyring.sh) and without any, where the
// owner-only file takes the key.
#include "platform/key_store.h"
#include "test_support.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zelvo {
namespace {

using platform::KeyStore;
using ReadStatus = KeyStore::ReadStatus;
using testing::MemoryKeyStore;
using testing::modeOf;
using testing::readFile;

const QByteArray kPem =
    QByteArrayLiteral("-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg\x01\n-----END PRIVATE KEY-----\n");

// --- with a Secret Service -------------------------------------------------

TEST(KeyStoreServiceTest, SecretServiceWritesReadsAndRemoves) {
  auto store = platform::makeSecretServiceKeyStore(QStringLiteral("Zelvo test"),
                                                   QStringLiteral("device-private-key"));
  EXPECT_EQ(store->read().status, ReadStatus::notFound);
  ASSERT_TRUE(store->write(kPem));
  // Another handle on the same item sees the same secret.
  auto other = platform::makeSecretServiceKeyStore(QStringLiteral("Zelvo test"),
                                                   QStringLiteral("device-private-key"));
  const auto read = other->read();
  EXPECT_EQ(read.status, ReadStatus::found);
  EXPECT_EQ(read.secret, kPem);
  ASSERT_TRUE(store->write("replaced"));
  EXPECT_EQ(other->read().secret, QByteArray("replaced"));
  EXPECT_TRUE(store->remove());
  EXPECT_EQ(other->read().status, ReadStatus::notFound);
  EXPECT_TRUE(store->remove());  // nothing left to remove is no failure
}

TEST(KeyStoreServiceTest, SystemStoreKeepsTheKeyInTheServiceNotInAFile) {
  auto store = platform::makeSystemKeyStore();
  ASSERT_TRUE(store->write(kPem));
  EXPECT_FALSE(QFileInfo::exists(platform::defaultKeyFilePath()));
  auto service = platform::makeSecretServiceKeyStore(QStringLiteral("Zelvo"),
                                                     QStringLiteral("device-private-key"));
  EXPECT_EQ(service->read().secret, kPem);
  EXPECT_EQ(store->read().secret, kPem);
  EXPECT_TRUE(store->remove());
}

TEST(KeyStoreServiceTest, AKeyLeftInTheFileMovesIntoTheService) {
  // As after a launch while the service did not answer.
  auto file = platform::makeFileKeyStore(platform::defaultKeyFilePath());
  ASSERT_TRUE(file->write(kPem));
  auto store = platform::makeSystemKeyStore();
  EXPECT_EQ(store->read().secret, kPem);
  EXPECT_FALSE(QFileInfo::exists(platform::defaultKeyFilePath()));
  auto service = platform::makeSecretServiceKeyStore(QStringLiteral("Zelvo"),
                                                     QStringLiteral("device-private-key"));
  EXPECT_EQ(service->read().secret, kPem);
  EXPECT_TRUE(store->remove());
}

// --- without a Secret Service ----------------------------------------------

TEST(KeyStoreFallbackTest, NoServiceAnswersUnavailableAndTheFileTakesTheKey) {
  auto service = platform::makeSecretServiceKeyStore(QStringLiteral("Zelvo"),
                                                     QStringLiteral("device-private-key"));
  EXPECT_EQ(service->read().status, ReadStatus::unavailable);
  EXPECT_FALSE(service->write(kPem));

  auto store = platform::makeSystemKeyStore();
  EXPECT_EQ(store->read().status, ReadStatus::notFound);
  ASSERT_TRUE(store->write(kPem));
  const QString path = platform::defaultKeyFilePath();
  EXPECT_EQ(readFile(path), kPem);
  EXPECT_EQ(modeOf(path), mode_t(0600));
  EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), mode_t(0700));
  EXPECT_EQ(store->read().secret, kPem);
  // The file goes; the service could not confirm, so removing is no success.
  EXPECT_FALSE(store->remove());
  EXPECT_FALSE(QFileInfo::exists(path));
}

// --- the file and the combination, on their own ----------------------------

TEST(KeyStoreFileTest, FileStoreRefusesWhatIsNotItsOwnPlainFile) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/keys/device-key.pem");
  auto store = platform::makeFileKeyStore(path);
  EXPECT_EQ(store->read().status, ReadStatus::notFound);
  ASSERT_TRUE(store->write(kPem));
  EXPECT_EQ(store->read().secret, kPem);

  // Widened by someone: narrowed again on the next read.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
  EXPECT_EQ(store->read().status, ReadStatus::found);
  EXPECT_EQ(modeOf(path), mode_t(0600));

  // A link in place of the file is not followed.
  const QString target = dir.path() + QStringLiteral("/elsewhere.pem");
  testing::writeFile(target, "planted");
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QFile::link(target, path));
  EXPECT_EQ(store->read().status, ReadStatus::unavailable);

  // A file of another user is not trusted.
  ASSERT_TRUE(QFile::remove(path));
  testing::writeFile(path, "foreign");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    EXPECT_EQ(store->read().status, ReadStatus::unavailable);
  }
}

TEST(KeyStoreFileTest, CombinedStoreUsesTheFileOnlyWhileTheServiceRefuses) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/device-key.pem");
  auto* service = new MemoryKeyStore;
  auto store = platform::makeFallbackKeyStore(std::unique_ptr<KeyStore>(service),
                                              platform::makeFileKeyStore(path));
  struct Step {
    const char* what;
    bool serviceAnswers;
    QByteArray write;  // empty: read only
    ReadStatus expected;
    QByteArray expectedSecret;
    bool fileAfter;
  };
  const Step steps[] = {
      {"nothing anywhere", true, {}, ReadStatus::notFound, {}, false},
      {"service down: key goes to the file", false, "k1", ReadStatus::found, "k1", true},
      {"service still down: read from the file", false, {}, ReadStatus::found, "k1", true},
      {"service back: key moves over", true, {}, ReadStatus::found, "k1", false},
      {"service up: written there", true, "k2", ReadStatus::found, "k2", false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    service->unavailable = !step.serviceAnswers;
    if (!step.write.isEmpty()) ASSERT_TRUE(store->write(step.write));
    const auto read = store->read();
    EXPECT_EQ(read.status, step.expected);
    EXPECT_EQ(read.secret, step.expectedSecret);
    EXPECT_EQ(QFileInfo::exists(path), step.fileAfter);
    if (step.serviceAnswers && step.expected == ReadStatus::found) {
      EXPECT_EQ(service->secret, step.expectedSecret);
    }
  }
}

}  // namespace
}  // namespace zelvo
