// The device identity over a real settings file and a real key file in a
// temporary folder, real identities made by the engine, and a Secret Service
// in memory whose answers each test sets: one that answers, one that cannot
// (locked, its prompt refused), none at all, and one whose prompt is never
// answered. Each "launch" opens the files afresh, as the application does.
#include "identity/device_identity.h"
#include "platform/key_material.h"
#include "platform/key_store.h"
#include "platform/user_defaults.h"
#include "test_support.h"

#include <zelvo.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace zelvo {
namespace {

using platform::KeyStore;
using testing::MemoryKeyStore;
using testing::readFile;
using Mode = MemoryKeyStore::Mode;
using State = DeviceIdentity::State;

// Identities made by the engine, once per test program: those a test stores
// before a launch, and those the launches make.
const SecurityContext& fromEngine(std::deque<SecurityContext>& made, std::size_t n) {
  while (made.size() <= n) {
    char* text = zelvo_generate_security_context();
    made.push_back(*parseGeneratedIdentity(QByteArray(text)).context);
    zelvo_free_string(text);
  }
  return made[n];
}
const SecurityContext& engineIdentity(std::size_t n) {
  static std::deque<SecurityContext> made;
  return fromEngine(made, n);
}
const SecurityContext& newIdentity(std::size_t n) {
  static std::deque<SecurityContext> made;
  return fromEngine(made, n);
}

QByteArray bundleOf(const SecurityContext& c) {
  return platform::keyBundle(c.privateKey, c.publicKey, c.certificate);
}

// Lets the answers of the key stores (and what they set off) arrive.
void settle() {
  for (int round = 0; round < 50; ++round) QCoreApplication::processEvents();
}

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    settingsPath_ = dir_.filePath(QStringLiteral("config/settings.cbor"));
    keyPath_ = dir_.filePath(QStringLiteral("data/device-key.pem"));
  }

  struct Launch {
    std::shared_ptr<platform::UserDefaults> settings;
    std::unique_ptr<DeviceIdentity> identity;
    int changes = 0;

    State state() const { return identity->state(); }
    const QString& fingerprint() const { return identity->context().fingerprint; }
  };

  // One start of the application: the files opened afresh, the identity
  // loaded; `withService` false means a desktop without a Secret Service.
  // `runner`: where new keys are made (none: inside the call that needs one).
  std::unique_ptr<Launch> launch(bool withService = true, GenerationRunner runner = nullptr) {
    auto run = std::make_unique<Launch>();
    run->settings = std::make_shared<platform::UserDefaults>(settingsPath_);
    run->identity = std::make_unique<DeviceIdentity>(
        run->settings, std::make_shared<platform::KeyFile>(keyPath_),
        withService ? std::shared_ptr<KeyStore>(service_) : nullptr, [this] {
          const SecurityContext& made = newIdentity(nextIdentity_++);
          ++generated_;
          return QByteArray::fromStdString(made.toJson().dump());
        });
    QObject::connect(run->identity.get(), &DeviceIdentity::changed,
                     [raw = run.get()] { ++raw->changes; });
    if (runner) run->identity->setGenerationRunner(std::move(runner));
    run->identity->load();
    return run;
  }

  // Settings and key store as an earlier launch left them.
  void storeSettingsOf(const SecurityContext& c) {
    platform::UserDefaults settings(settingsPath_);
    settings.setText(QStringLiteral("sec_public_key"), c.publicKey);
    settings.setText(QStringLiteral("sec_cert"), c.certificate);
    settings.setText(QStringLiteral("sec_fingerprint"), c.fingerprint);
    ASSERT_TRUE(settings.sync());
  }
  std::optional<QString> storedSetting(const char* key) const {
    return platform::UserDefaults(settingsPath_).text(QString::fromLatin1(key));
  }
  QByteArray keyFile() const { return readFile(keyPath_); }
  QStringList keptAside() const {
    return QDir(QFileInfo(keyPath_).absolutePath())
        .entryList({QStringLiteral("device-key.pem.*")}, QDir::Files);
  }
  // What the service holds, read as the identity code reads it.
  platform::KeyMaterial inService() const {
    return service_->secret ? platform::readKeyMaterial(*service_->secret)
                            : platform::KeyMaterial{};
  }

  QTemporaryDir dir_;
  QString settingsPath_;
  QString keyPath_;
  std::shared_ptr<MemoryKeyStore> service_ = std::make_shared<MemoryKeyStore>();
  std::size_t nextIdentity_ = 0;
  int generated_ = 0;
};

TEST_F(IdentityTest, AFirstLaunchKeepsItsNewIdentityWithTheCertificateInTheService) {
  auto first = launch();
  EXPECT_EQ(first->state(), State::waiting);
  settle();
  ASSERT_EQ(first->state(), State::stored);
  EXPECT_EQ(first->changes, 1);
  EXPECT_EQ(generated_, 1);
  const SecurityContext made = first->identity->context();
  EXPECT_EQ(made.fingerprint, newIdentity(0).fingerprint);
  // Key and certificate together in the service, nothing left in the file;
  // the settings keep the public parts and never the key.
  EXPECT_TRUE(inService().complete());
  EXPECT_EQ(inService().fingerprint, made.fingerprint);
  EXPECT_FALSE(QFileInfo::exists(keyPath_));
  EXPECT_EQ(storedSetting("sec_fingerprint"), made.fingerprint);
  EXPECT_FALSE(readFile(settingsPath_).contains("PRIVATE KEY"));

  first.reset();
  auto second = launch();
  settle();
  EXPECT_EQ(second->state(), State::stored);
  EXPECT_EQ(second->identity->context(), made);
  EXPECT_EQ(generated_, 1);
}

TEST_F(IdentityTest, AKeyAtHandIsUsedAtOnceAndMovesIntoTheService) {
  const SecurityContext& id = engineIdentity(0);
  storeSettingsOf(id);
  testing::writeFile(keyPath_, bundleOf(id));
  service_->mode = Mode::silent;

  auto run = launch();
  // Nothing to wait for: the file holds the key of the settings' certificate.
  ASSERT_EQ(run->state(), State::stored);
  EXPECT_EQ(run->identity->context().fingerprint, id.fingerprint);
  EXPECT_TRUE(platform::keyMatchesCertificate(run->identity->context().privateKey,
                                              run->identity->context().certificate));

  // The service answers late; it takes the key, and the file goes.
  service_->mode = Mode::answers;
  service_->release();
  settle();
  EXPECT_EQ(inService().fingerprint, id.fingerprint);
  EXPECT_FALSE(QFileInfo::exists(keyPath_));
  EXPECT_EQ(run->changes, 0);
}

// A Secret Service that cannot hand the key out (its collection locked and
// the prompt refused, or no service on the bus this time) is no service
// without a key: the device runs with an identity of this run only, changes
// nothing stored, and is itself again once the key can be read.
TEST_F(IdentityTest, AServiceThatCannotAnswerNeverCostsTheStoredIdentity) {
  auto first = launch();
  settle();
  ASSERT_EQ(first->state(), State::stored);
  const SecurityContext stored = first->identity->context();
  first.reset();
  const QByteArray settingsBefore = readFile(settingsPath_);
  const QByteArray serviceBefore = *service_->secret;

  struct Case {
    const char* what;
    Mode mode;
    bool withService;
  };
  const Case cases[] = {
      {"locked, prompt refused", Mode::unavailable, true},
      {"no Secret Service on the bus", Mode::noService, true},
      {"no session bus at all", Mode::answers, false},
      {"prompt never answered", Mode::prompting, true},
      {"service that never answers", Mode::silent, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service_->mode = c.mode;
    const int writesBefore = service_->writes;
    auto run = launch(c.withService);
    settle();
    // A prompt is not waited for; a service that says nothing is waited for
    // a while (the start goes on when the wait ends).
    if (c.mode == Mode::silent) {
      EXPECT_EQ(run->state(), State::waiting);
      run->identity->runTemporarily();
    }
    EXPECT_EQ(run->state(), State::temporary);
    EXPECT_NE(run->fingerprint(), stored.fingerprint);
    EXPECT_EQ(run->fingerprint().size(), 64);
    run->identity->close();
    run.reset();
    settle();
    EXPECT_EQ(readFile(settingsPath_), settingsBefore);
    EXPECT_EQ(*service_->secret, serviceBefore);
    EXPECT_EQ(service_->writes, writesBefore);
    EXPECT_FALSE(QFileInfo::exists(keyPath_));
    service_->heldReads.clear();
  }

  service_->mode = Mode::answers;
  auto again = launch();
  settle();
  EXPECT_EQ(again->state(), State::stored);
  EXPECT_EQ(again->identity->context(), stored);
}

TEST_F(IdentityTest, AKeyThatArrivesLateReplacesTheTemporaryIdentity) {
  const SecurityContext& id = engineIdentity(0);
  storeSettingsOf(id);
  service_->secret = bundleOf(id);
  service_->mode = Mode::prompting;
  auto run = launch();
  EXPECT_EQ(run->state(), State::waiting);
  settle();
  ASSERT_EQ(run->state(), State::temporary);
  EXPECT_EQ(run->changes, 1);

  // The user unlocks the keyring at last.
  service_->mode = Mode::answers;
  service_->release();
  settle();
  EXPECT_EQ(run->state(), State::stored);
  EXPECT_EQ(run->fingerprint(), id.fingerprint);
  EXPECT_EQ(run->changes, 2);
  EXPECT_EQ(service_->writes, 0);
}

// The keyring asks for a new password on the first launch and nobody answers:
// the new key is in the owner-only file all the same, and the next launch is
// the same device.
TEST_F(IdentityTest, ANewKeyOutlivesAServiceThatNeverConfirmsIt) {
  service_->holdWrites = true;
  auto first = launch();
  settle();
  ASSERT_EQ(first->state(), State::stored);
  const SecurityContext made = first->identity->context();
  EXPECT_EQ(service_->heldWrites.size(), 1u);
  EXPECT_EQ(platform::readKeyMaterial(keyFile()).fingerprint, made.fingerprint);
  first->identity->close();
  first.reset();

  auto second = launch();
  EXPECT_EQ(second->state(), State::stored);
  EXPECT_EQ(second->identity->context(), made);
  EXPECT_EQ(generated_, 1);
}

// A key that cannot be read never replaces one that can.
TEST_F(IdentityTest, AnUnreadableKeyFileNeverReplacesTheServicesKey) {
  const SecurityContext& id = engineIdentity(0);
  const SecurityContext& other = engineIdentity(1);
  struct Case {
    const char* what;
    QByteArray file;
  };
  const Case cases[] = {
      {"garbage", QByteArrayLiteral("garbage\n")},
      {"a cut key", id.privateKey.left(300).toLatin1()},
      {"another identity's key alone", other.privateKey.toLatin1()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    storeSettingsOf(id);
    service_->secret = bundleOf(id);
    testing::writeFile(keyPath_, c.file);
    const int writesBefore = service_->writes;
    auto run = launch();
    settle();
    EXPECT_EQ(run->state(), State::stored);
    EXPECT_EQ(run->fingerprint(), id.fingerprint);
    EXPECT_EQ(*service_->secret, bundleOf(id));
    EXPECT_EQ(service_->writes, writesBefore);
    EXPECT_EQ(generated_, 0);
    run.reset();
    QFile::remove(keyPath_);
    for (const QString& name : keptAside()) QFile::remove(QFileInfo(keyPath_).dir().filePath(name));
  }
}

TEST_F(IdentityTest, AGarbageKeyFileIsSetAsideOnceTheServiceHoldsTheIdentity) {
  const SecurityContext& id = engineIdentity(0);
  storeSettingsOf(id);
  service_->secret = bundleOf(id);
  testing::writeFile(keyPath_, "garbage\n");
  auto run = launch();
  settle();
  ASSERT_EQ(run->state(), State::stored);
  EXPECT_FALSE(QFileInfo::exists(keyPath_));
  const QStringList aside = keptAside();
  ASSERT_EQ(aside.size(), 1);
  EXPECT_TRUE(aside.first().startsWith(QStringLiteral("device-key.pem.unreadable-")));
  EXPECT_EQ(readFile(QFileInfo(keyPath_).dir().filePath(aside.first())), "garbage\n");
}

TEST_F(IdentityTest, TheIdentityOutlivesALostSettingsFile) {
  for (const bool withService : {true, false}) {
    SCOPED_TRACE(withService ? "key in the Secret Service" : "key in the owner-only file");
    service_->secret.reset();
    auto first = launch(withService);
    settle();
    ASSERT_EQ(first->state(), State::stored);
    const SecurityContext made = first->identity->context();
    first.reset();

    ASSERT_TRUE(QFile::remove(settingsPath_));
    auto second = launch(withService);
    settle();
    EXPECT_EQ(second->state(), State::stored);
    EXPECT_EQ(second->identity->context(), made);
    // The settings name it again.
    EXPECT_EQ(storedSetting("sec_fingerprint"), made.fingerprint);
    EXPECT_EQ(storedSetting("sec_cert"), made.certificate);
    second.reset();
    QFile::remove(settingsPath_);
    QFile::remove(keyPath_);
  }
  EXPECT_EQ(generated_, 2);
}

// Only stores that answered, and found no key, make a new identity; a partial
// stored identity is then replaced whole.
TEST_F(IdentityTest, OnlyAKeyKnownToBeMissingMakesANewIdentity) {
  const SecurityContext& id = engineIdentity(0);
  struct Case {
    const char* what;
    bool settings;
    Mode mode;
    bool withService;
    State expected;
    bool inFile;
  };
  const Case cases[] = {
      {"fresh, service answers", false, Mode::answers, true, State::stored, false},
      {"fresh, no service on the bus", false, Mode::noService, true, State::stored, true},
      {"fresh, no session bus", false, Mode::answers, false, State::stored, true},
      {"fresh, service locked", false, Mode::unavailable, true, State::temporary, false},
      {"certificate without key, service answers", true, Mode::answers, true, State::stored, false},
      {"certificate without key, service locked", true, Mode::unavailable, true, State::temporary,
       false},
      {"certificate without key, no service", true, Mode::answers, false, State::temporary, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(settingsPath_);
    QFile::remove(keyPath_);
    service_->secret.reset();
    service_->mode = c.mode;
    if (c.settings) storeSettingsOf(id);
    auto run = launch(c.withService);
    settle();
    EXPECT_EQ(run->state(), c.expected);
    EXPECT_NE(run->fingerprint(), id.fingerprint);
    const SecurityContext now = run->identity->context();
    if (c.expected == State::stored) {
      // All four parts are new, and kept.
      EXPECT_NE(now.privateKey, id.privateKey);
      EXPECT_NE(now.publicKey, id.publicKey);
      EXPECT_NE(now.certificate, id.certificate);
      EXPECT_EQ(storedSetting("sec_fingerprint"), now.fingerprint);
      EXPECT_EQ(platform::readKeyMaterial(c.inFile ? keyFile() : *service_->secret).fingerprint,
                now.fingerprint);
    } else {
      EXPECT_EQ(storedSetting("sec_fingerprint"),
                c.settings ? std::optional(id.fingerprint) : std::nullopt);
      EXPECT_FALSE(service_->secret);
      EXPECT_FALSE(QFileInfo::exists(keyPath_));
    }
  }
}

TEST_F(IdentityTest, AKeyStoredWithoutItsCertificateGainsIt) {
  const SecurityContext& id = engineIdentity(0);
  storeSettingsOf(id);
  service_->secret = id.privateKey.toLatin1();
  auto run = launch();
  settle();
  ASSERT_EQ(run->state(), State::stored);
  EXPECT_EQ(run->fingerprint(), id.fingerprint);
  EXPECT_TRUE(inService().complete());
  EXPECT_EQ(inService().fingerprint, id.fingerprint);
  EXPECT_FALSE(QFileInfo::exists(keyPath_));
}

TEST_F(IdentityTest, AnotherReadableKeyInTheServiceIsNeverWrittenOver) {
  const SecurityContext& mine = engineIdentity(0);
  const SecurityContext& theirs = engineIdentity(1);
  for (const QByteArray& held : {bundleOf(theirs), theirs.privateKey.toLatin1()}) {
    storeSettingsOf(mine);
    testing::writeFile(keyPath_, bundleOf(mine));
    service_->secret = held;
    auto run = launch();
    settle();
    EXPECT_EQ(run->state(), State::stored);
    EXPECT_EQ(run->fingerprint(), mine.fingerprint);
    EXPECT_EQ(*service_->secret, held);
    EXPECT_EQ(platform::readKeyMaterial(keyFile()).fingerprint, mine.fingerprint);
  }
  EXPECT_EQ(service_->writes, 0);
}

TEST_F(IdentityTest, TheEarlierSettingsKeyMovesIntoTheKeyStore) {
  const SecurityContext& id = engineIdentity(0);
  storeSettingsOf(id);
  {
    platform::UserDefaults settings(settingsPath_);
    settings.setText(QStringLiteral("sec_private_key"), id.privateKey);
    ASSERT_TRUE(settings.sync());
  }
  // The service refuses it: the owner-only file takes it, and only then does
  // the old copy go.
  service_->refuseWrites = true;
  auto first = launch();
  ASSERT_EQ(first->state(), State::stored);
  EXPECT_EQ(first->fingerprint(), id.fingerprint);
  settle();
  EXPECT_FALSE(storedSetting("sec_private_key"));
  EXPECT_FALSE(readFile(settingsPath_).contains("PRIVATE KEY"));
  EXPECT_EQ(platform::readKeyMaterial(keyFile()).fingerprint, id.fingerprint);
  first.reset();

  service_->refuseWrites = false;
  auto second = launch();
  settle();
  EXPECT_EQ(second->fingerprint(), id.fingerprint);
  EXPECT_EQ(inService().fingerprint, id.fingerprint);
  EXPECT_FALSE(QFileInfo::exists(keyPath_));
  EXPECT_EQ(generated_, 0);
}

TEST_F(IdentityTest, WithoutAnyIdentityTheDeviceRunsUnderAStandInAndStoresNothing) {
  auto settings = std::make_shared<platform::UserDefaults>(settingsPath_);
  DeviceIdentity identity(settings, std::make_shared<platform::KeyFile>(keyPath_), service_,
                          [] { return QByteArray(R"({"error":"no randomness"})"); });
  identity.load();
  settle();
  EXPECT_EQ(identity.state(), State::temporary);
  ASSERT_TRUE(identity.generationError());
  EXPECT_EQ(identity.generationError()->description, QStringLiteral("no randomness"));
  EXPECT_TRUE(identity.context().privateKey.isEmpty());
  EXPECT_TRUE(QRegularExpression(
                  QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                  .match(identity.context().fingerprint)
                  .hasMatch());
  EXPECT_FALSE(settings->contains(QStringLiteral("sec_cert")));
  EXPECT_FALSE(service_->secret);
  EXPECT_FALSE(QFileInfo::exists(keyPath_));
}

// Keys made elsewhere (the application makes them on a worker thread): the
// identity waits for its key, asks for one key at a time, and an identity
// that arrives meanwhile is never replaced by a key made for a stand-in.
struct HeldGenerations {
  std::vector<std::pair<IdentityGenerator, std::function<void(QByteArray)>>> jobs;
  GenerationRunner runner() {
    return [this](IdentityGenerator generate, std::function<void(QByteArray)> done) {
      jobs.emplace_back(std::move(generate), std::move(done));
    };
  }
  void finishAll() {
    auto taken = std::exchange(jobs, {});
    for (auto& [generate, done] : taken) done(generate());
  }
};

struct MadeElsewhereCase {
  const char* name;
  bool storedBefore;  // an earlier launch kept an identity (key with the service)
  bool withService;
  Mode mode;
  // What happens while the first key is being made.
  std::function<void(DeviceIdentity&, MemoryKeyStore&)> meanwhile;
  State finalState;
  bool finalIsStored;  // the earlier launch's identity is the one in use
  int generated;
  int changes;
};

void PrintTo(const MadeElsewhereCase& c, std::ostream* out) { *out << c.name; }

class IdentityMadeElsewhere : public IdentityTest,
                              public ::testing::WithParamInterface<MadeElsewhereCase> {};

TEST_P(IdentityMadeElsewhere, WaitsForTheKeyAndKeepsWhatArrivedMeanwhile) {
  const MadeElsewhereCase& c = GetParam();
  const SecurityContext& earlier = engineIdentity(0);
  if (c.storedBefore) {
    storeSettingsOf(earlier);
    service_->secret = bundleOf(earlier);
  }
  service_->mode = c.mode;
  HeldGenerations held;
  auto run = launch(c.withService, held.runner());
  settle();
  ASSERT_EQ(held.jobs.size(), 1u) << "one key is being made";
  EXPECT_EQ(run->state(), State::waiting);
  EXPECT_EQ(generated_, 0);
  c.meanwhile(*run->identity, *service_);
  settle();
  EXPECT_EQ(held.jobs.size(), 1u) << "no second key while one is being made";
  held.finishAll();
  settle();
  EXPECT_EQ(run->state(), c.finalState);
  EXPECT_EQ(run->fingerprint() == earlier.fingerprint, c.finalIsStored);
  EXPECT_EQ(generated_, c.generated);
  EXPECT_EQ(run->changes, c.changes);
  if (c.finalState == State::stored && !c.finalIsStored) {
    EXPECT_EQ(storedSetting("sec_fingerprint"), run->fingerprint()) << "the new identity is kept";
  }
}

INSTANTIATE_TEST_SUITE_P(
    IdentityTest, IdentityMadeElsewhere,
    ::testing::Values(
        MadeElsewhereCase{"first launch without a service", false, false, Mode::answers,
                          [](DeviceIdentity&, MemoryKeyStore&) {}, State::stored, false, 1, 1},
        MadeElsewhereCase{"first launch; the wait ends while the key is made", false, true,
                          Mode::answers,
                          [](DeviceIdentity& identity, MemoryKeyStore&) {
                            identity.runTemporarily();
                          },
                          State::stored, false, 1, 1},
        MadeElsewhereCase{"the stored key arrives while a stand-in is made", true, true,
                          Mode::prompting,
                          [](DeviceIdentity& identity, MemoryKeyStore& service) {
                            identity.runTemporarily();
                            service.mode = Mode::answers;
                            service.release();
                          },
                          State::stored, true, 1, 1}),
    [](const ::testing::TestParamInfo<MadeElsewhereCase>& info) {
      std::string name = info.param.name;
      std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
      return name;
    });

TEST(KeyMaterialTest, ReadsWhatCanBeUsedAndNothingElse) {
  const SecurityContext& id = engineIdentity(0);
  const SecurityContext& other = engineIdentity(1);
  const platform::KeyMaterial whole = platform::readKeyMaterial(bundleOf(id));
  EXPECT_TRUE(whole.complete());
  EXPECT_EQ(whole.fingerprint, id.fingerprint);
  EXPECT_EQ(whole.publicKey, id.publicKey);
  EXPECT_EQ(whole.certificate, id.certificate);
  EXPECT_EQ(whole.privateKey, id.privateKey);

  struct Case {
    const char* what;
    QByteArray text;
    bool key;
    bool certificate;
    bool complete;
  };
  const Case cases[] = {
      {"key alone (the earlier form)", id.privateKey.toLatin1(), true, false, false},
      {"certificate alone", id.certificate.toLatin1(), false, true, false},
      {"key of another certificate",
       platform::keyBundle(other.privateKey, other.publicKey, id.certificate), true, true, false},
      {"garbage", QByteArrayLiteral("not a key"), false, false, false},
      {"cut in the middle", bundleOf(id).left(900), false, false, false},
      {"key block of garbage",
       QByteArrayLiteral("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n") +
           id.certificate.toLatin1(),
       false, true, false},
      {"key with Windows line ends", bundleOf(id).replace("\n", "\r\n"), true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const platform::KeyMaterial read = platform::readKeyMaterial(c.text);
    EXPECT_EQ(!read.privateKey.isEmpty(), c.key);
    EXPECT_EQ(!read.certificate.isEmpty(), c.certificate);
    EXPECT_EQ(read.complete(), c.complete);
  }
  // The public key follows from the private key when the text has none.
  EXPECT_EQ(platform::readKeyMaterial(id.privateKey.toLatin1()).publicKey, id.publicKey);
}

}  // namespace
}  // namespace zelvo
