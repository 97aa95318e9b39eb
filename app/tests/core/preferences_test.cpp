// The preferences over a real settings file in a temporary folder, with an
// in-memory key store (the real key stores have their own tests) and, once,
// the engine's real identity generator.
#include "settings/app_preferences.h"
#include "files/file_helper.h"
#include "platform/key_material.h"
#include "platform/key_store.h"
#include "platform/user_defaults.h"
#include "test_support.h"

#include <QRegularExpression>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <zelvo.h>

#include <deque>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zelvo {
namespace {

using testing::modeOf;
using testing::readFile;

// Identities made by the engine, once per test program.
const SecurityContext& engineIdentity(std::size_t n) {
  static std::deque<SecurityContext> made;
  while (made.size() <= n) {
    char* text = zelvo_generate_security_context();
    made.push_back(*parseGeneratedIdentity(QByteArray(text)).context);
    zelvo_free_string(text);
  }
  return made[n];
}

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    settingsPath_ = dir_.path() + QStringLiteral("/config/zelvo/settings.cbor");
    keyPath_ = dir_.path() + QStringLiteral("/data/zelvo/device-key.pem");
    reopen();
  }

  // A fresh view of the same files, as at the next launch. No Secret Service:
  // the owner-only key file keeps the key.
  void reopen() {
    prefs_.reset();
    defaults_.reset();
    defaults_ = std::make_shared<platform::UserDefaults>(settingsPath_);
    prefs_ = std::make_unique<AppPreferences>(
        defaults_, std::make_shared<platform::KeyFile>(keyPath_), nullptr, [this] {
          if (generatorOutput_) return QByteArray::fromStdString(*generatorOutput_);
          return QByteArray::fromStdString(engineIdentity(generated_++).toJson().dump());
        });
  }

  QTemporaryDir dir_;
  QString settingsPath_;
  QString keyPath_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::unique_ptr<AppPreferences> prefs_;
  std::size_t generated_ = 0;
  std::optional<std::string> generatorOutput_;
};

TEST_F(PreferencesTest, FreshInstallationLoadsEveryDefault) {
  const AppSettings settings = prefs_->loadSettings();
  EXPECT_EQ(settings.alias, FileHelper::defaultDeviceAlias());
  EXPECT_FALSE(settings.alias.isEmpty());
  EXPECT_EQ(settings.port, 3333);
  EXPECT_EQ(settings.multicastGroup, QStringLiteral("224.0.0.167"));
  EXPECT_FALSE(settings.useHttps);
  EXPECT_EQ(settings.quickSave, QuickSaveMode::on);
  EXPECT_EQ(settings.receivePin, QString());
  EXPECT_EQ(settings.saveDirectoryPath, std::nullopt);
  EXPECT_TRUE(settings.verifyChecksums);
  EXPECT_EQ(settings.themeMode, ThemeModeSetting::system);
  EXPECT_EQ(settings.language, AppLanguage::system);
  EXPECT_TRUE(settings.useLiquidGlass);
  EXPECT_TRUE(settings.animations);
  EXPECT_EQ(settings.sendMode, SendMode::single);

  reopen();
  EXPECT_EQ(defaults_->flag(QStringLiteral("port_migrated_3333")), true);
  EXPECT_FALSE(defaults_->contains(QStringLiteral("port")));
  EXPECT_TRUE(prefs_->loadFavorites().isEmpty());
  EXPECT_TRUE(prefs_->loadHistory().isEmpty());
}

struct PortCase {
  const char* name;
  std::optional<QVariant> stored;  // nullopt: no port key
  std::optional<bool> migrated;    // nullopt: no migration flag
  qint64 loaded;
  std::optional<qint64> storedAfter;
};

TEST_F(PreferencesTest, PortMigrationAndLimits) {
  const PortCase cases[] = {
      {"absent", std::nullopt, std::nullopt, 3333, std::nullopt},
      {"old default moved once", QVariant(qlonglong(3355)), std::nullopt, 3333, 3333},
      {"old default chosen later stays", QVariant(qlonglong(3355)), true, 3355, 3355},
      {"flag false still migrates", QVariant(qlonglong(3355)), false, 3333, 3333},
      {"below range", QVariant(qlonglong(80)), std::nullopt, 1024, 80},
      {"above range", QVariant(qlonglong(70000)), true, 65535, 70000},
      {"negative", QVariant(qlonglong(-5)), true, 1024, -5},
      {"in range", QVariant(qlonglong(4000)), std::nullopt, 4000, 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    defaults_->remove(QStringLiteral("port"));
    defaults_->remove(QStringLiteral("port_migrated_3333"));
    if (c.stored) defaults_->setInteger(QStringLiteral("port"), c.stored->toLongLong());
    if (c.migrated) defaults_->setFlag(QStringLiteral("port_migrated_3333"), *c.migrated);
    defaults_->sync();
    reopen();
    EXPECT_EQ(prefs_->loadSettings().port, c.loaded);
    reopen();
    EXPECT_EQ(defaults_->integer(QStringLiteral("port")), c.storedAfter);
    EXPECT_EQ(defaults_->flag(QStringLiteral("port_migrated_3333")), true);
  }
}

TEST_F(PreferencesTest, StoredValuesOfAnotherTypeCountAsAbsent) {
  defaults_->setText(QStringLiteral("port"), QStringLiteral("4000"));
  defaults_->setText(QStringLiteral("use_https"), QStringLiteral("true"));
  defaults_->setInteger(QStringLiteral("verify_checksums"), 0);
  defaults_->setFlag(QStringLiteral("alias"), true);
  defaults_->setInteger(QStringLiteral("quick_save"), 0);
  defaults_->setText(QStringLiteral("favorites"), QStringLiteral("[]"));
  defaults_->sync();
  reopen();
  const AppSettings settings = prefs_->loadSettings();
  EXPECT_EQ(settings.port, 3333);
  EXPECT_FALSE(settings.useHttps);
  EXPECT_TRUE(settings.verifyChecksums);
  EXPECT_EQ(settings.alias, FileHelper::defaultDeviceAlias());
  EXPECT_EQ(settings.quickSave, QuickSaveMode::on);
  EXPECT_TRUE(prefs_->loadFavorites().isEmpty());
}

TEST_F(PreferencesTest, TextKeysFollowTheirLoadingRules) {
  struct Case {
    const char* key;
    QString stored;
    std::function<bool(const AppSettings&)> check;
  };
  const QString defaultAlias = FileHelper::defaultDeviceAlias();
  const Case cases[] = {
      {"alias", QStringLiteral("  \n "), [&](const AppSettings& s) { return s.alias == defaultAlias; }},
      {"alias", QStringLiteral(" Desk "), [](const AppSettings& s) { return s.alias == QStringLiteral(" Desk "); }},
      {"multicast_group", QStringLiteral(" 224.0.0.99 \n"),
       [](const AppSettings& s) { return s.multicastGroup == QStringLiteral("224.0.0.99"); }},
      {"multicast_group", QStringLiteral("   "),
       [](const AppSettings& s) { return s.multicastGroup == QStringLiteral("224.0.0.167"); }},
      {"quick_save", QStringLiteral("off"), [](const AppSettings& s) { return s.quickSave == QuickSaveMode::off; }},
      {"quick_save", QStringLiteral("favorites"),
       [](const AppSettings& s) { return s.quickSave == QuickSaveMode::favorites; }},
      {"quick_save", QStringLiteral("OFF"), [](const AppSettings& s) { return s.quickSave == QuickSaveMode::on; }},
      {"quick_save", QStringLiteral("sometimes"),
       [](const AppSettings& s) { return s.quickSave == QuickSaveMode::on; }},
      {"theme", QStringLiteral("dark"), [](const AppSettings& s) { return s.themeMode == ThemeModeSetting::dark; }},
      {"theme", QStringLiteral("Light"),
       [](const AppSettings& s) { return s.themeMode == ThemeModeSetting::system; }},
      {"language", QStringLiteral("ko"), [](const AppSettings& s) { return s.language == AppLanguage::ko; }},
      {"language", QStringLiteral("EN"), [](const AppSettings& s) { return s.language == AppLanguage::system; }},
      {"send_mode", QStringLiteral("multiple"),
       [](const AppSettings& s) { return s.sendMode == SendMode::multiple; }},
      {"send_mode", QStringLiteral("Multiple"),
       [](const AppSettings& s) { return s.sendMode == SendMode::single; }},
      {"save_dir_path", QString(), [](const AppSettings& s) { return !s.saveDirectoryPath; }},
      {"save_dir_path", QStringLiteral("/srv/in"),
       [](const AppSettings& s) { return s.saveDirectoryPath == QStringLiteral("/srv/in"); }},
      {"receive_pin", QStringLiteral(" 12 "), [](const AppSettings& s) { return s.receivePin == QStringLiteral(" 12 "); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = \"" + c.stored.toStdString() + "\"");
    defaults_->setText(QString::fromLatin1(c.key), c.stored);
    defaults_->sync();
    reopen();
    EXPECT_TRUE(c.check(prefs_->loadSettings()));
    defaults_->remove(QString::fromLatin1(c.key));
  }
}

TEST_F(PreferencesTest, SavedSettingsLoadBackAndNoFolderRemovesTheKey) {
  AppSettings settings;
  settings.alias = QStringLiteral("Calm Otter");
  settings.port = 4100;
  settings.multicastGroup = QStringLiteral("224.0.0.170");
  settings.useHttps = true;
  settings.quickSave = QuickSaveMode::favorites;
  settings.receivePin = QStringLiteral("4711");
  settings.saveDirectoryPath = QStringLiteral("/home/someone/In");
  settings.verifyChecksums = false;
  settings.themeMode = ThemeModeSetting::dark;
  settings.language = AppLanguage::de;
  settings.useLiquidGlass = false;
  settings.animations = false;
  settings.sendMode = SendMode::multiple;
  prefs_->saveSettings(settings);
  reopen();
  EXPECT_EQ(prefs_->loadSettings(), settings);
  EXPECT_EQ(defaults_->text(QStringLiteral("quick_save")), QStringLiteral("favorites"));
  EXPECT_EQ(defaults_->integer(QStringLiteral("port")), 4100);
  EXPECT_EQ(defaults_->flag(QStringLiteral("use_https")), true);

  settings.saveDirectoryPath.reset();
  prefs_->saveSettings(settings);
  reopen();
  EXPECT_FALSE(defaults_->contains(QStringLiteral("save_dir_path")));
  EXPECT_EQ(prefs_->loadSettings(), settings);
}

ReceiveHistoryEntry historyEntry(int n) {
  ReceiveHistoryEntry entry;
  entry.id = QStringLiteral("id-%1").arg(n);
  entry.fileName = QStringLiteral("file-%1.txt").arg(n);
  entry.fileType = QStringLiteral("text");
  entry.size = n;
  entry.senderAlias = QStringLiteral("Swift Fox");
  entry.timestampMs = 1'700'000'000'000 + n;
  if (n % 2 == 0) entry.savedPath = QStringLiteral("/tmp/in/file-%1.txt").arg(n);
  return entry;
}

TEST_F(PreferencesTest, HistoryKeepsTheFiftyNewest) {
  QList<ReceiveHistoryEntry> history;
  for (int n = 0; n < 60; ++n) history.append(historyEntry(n));
  prefs_->saveHistory(history);
  reopen();
  const auto loaded = prefs_->loadHistory();
  ASSERT_EQ(loaded.size(), 50);
  EXPECT_EQ(loaded, history.mid(0, 50));

  // A longer list stored by someone else is still loaded whole.
  defaults_->setData(QStringLiteral("history"), encodeHistory(history));
  defaults_->sync();
  reopen();
  EXPECT_EQ(prefs_->loadHistory().size(), 60);
}

// A history stored before its texts were bounded (twenty texts of 12 MiB made
// a file of 239 MB) is read with its texts cut, and the next save shrinks it.
TEST_F(PreferencesTest, StoredTextsLongerThanTheHistoryKeepsAreCutWhenRead) {
  QList<ReceiveHistoryEntry> history;
  for (int n = 0; n < 3; ++n) {
    ReceiveHistoryEntry entry = historyEntry(n);
    entry.savedPath.reset();
    entry.textContent = QString(4 * 1024 * 1024, QChar(u'a' + n));
    history.append(entry);
  }
  history.append(historyEntry(3));
  defaults_->setData(QStringLiteral("history"), encodeHistory(history));
  defaults_->sync();
  ASSERT_GT(QFileInfo(settingsPath_).size(), 12 * 1024 * 1024);
  reopen();
  const auto loaded = prefs_->loadHistory();
  ASSERT_EQ(loaded.size(), 4);
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(loaded[n].textContent,
              QString(ReceiveHistoryEntry::maxTextBytes - 3, QChar(u'a' + n)) + QChar(0x2026));
    EXPECT_EQ(loaded[n].size, history[n].size);
  }
  EXPECT_EQ(loaded[3], history[3]);
  prefs_->saveHistory(loaded);
  reopen();
  EXPECT_LT(QFileInfo(settingsPath_).size(), 4 * ReceiveHistoryEntry::maxTextBytes);
  EXPECT_EQ(prefs_->loadHistory(), loaded);
}

TEST_F(PreferencesTest, FavoritesRoundTripAndUnreadableDataGivesAnEmptyList) {
  const QList<FavoriteDevice> favorites{
      {QStringLiteral("AB12"), QStringLiteral("Swift Fox"), QStringLiteral("192.168.1.20"), 3333, true},
      {QStringLiteral("CD34"), QStringLiteral("Jade Lynx"), QStringLiteral("10.0.0.7"), 53317, false}};
  prefs_->saveFavorites(favorites);
  reopen();
  EXPECT_EQ(prefs_->loadFavorites(), favorites);

  const QByteArray unreadable[] = {
      QByteArrayLiteral("not json"),
      QByteArrayLiteral("{\"fingerprint\":\"x\"}"),
      QByteArrayLiteral("[{\"fingerprint\":\"x\",\"alias\":\"a\",\"host\":\"h\",\"port\":\"3333\",\"useHttps\":true}]"),
  };
  for (const auto& data : unreadable) {
    SCOPED_TRACE(data.toStdString());
    defaults_->setData(QStringLiteral("favorites"), data);
    defaults_->setData(QStringLiteral("history"), data);
    defaults_->sync();
    reopen();
    EXPECT_TRUE(prefs_->loadFavorites().isEmpty());
    EXPECT_TRUE(prefs_->loadHistory().isEmpty());
    EXPECT_EQ(defaults_->data(QStringLiteral("favorites")), data);  // left as it was
  }
}

TEST_F(PreferencesTest, IdentityIsStoredWithThePrivateKeyOnlyInTheKeyStore) {
  const auto first = prefs_->getOrCreateSecurityContext();
  ASSERT_TRUE(first.context);
  EXPECT_TRUE(first.stored);
  EXPECT_EQ(generated_, 1u);
  const platform::KeyMaterial kept = platform::readKeyMaterial(readFile(keyPath_));
  EXPECT_EQ(kept.privateKey, first.context->privateKey);
  EXPECT_EQ(kept.fingerprint, first.context->fingerprint);
  EXPECT_FALSE(defaults_->contains(QStringLiteral("sec_private_key")));
  EXPECT_EQ(defaults_->text(QStringLiteral("sec_fingerprint")), first.context->fingerprint);

  reopen();
  const auto second = prefs_->getOrCreateSecurityContext();
  ASSERT_TRUE(second.context);
  EXPECT_EQ(generated_, 1u);
  EXPECT_EQ(*second.context, *first.context);

  const QByteArray file = readFile(settingsPath_);
  EXPECT_TRUE(file.contains(first.context->certificate.section('\n', 1, 1).toLatin1()));
  EXPECT_FALSE(file.contains("PRIVATE KEY"));
  EXPECT_EQ(modeOf(settingsPath_), mode_t(0600));
  EXPECT_EQ(modeOf(QFileInfo(settingsPath_).absolutePath()), mode_t(0700));
  EXPECT_EQ(modeOf(keyPath_), mode_t(0600));
}

// What the settings lose of a stored identity comes back from the key store,
// which keeps the certificate beside the key; what cannot come back from
// anywhere makes a new identity.
TEST_F(PreferencesTest, APartialStoredIdentityIsCompletedOrReplacedWhole) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    bool same;
  };
  const Case cases[] = {
      {"no sec_cert", [this] { defaults_->setText(QStringLiteral("sec_cert"), QString()); }, true},
      {"no sec_public_key",
       [this] { defaults_->setText(QStringLiteral("sec_public_key"), QString()); }, true},
      {"no sec_fingerprint",
       [this] { defaults_->setText(QStringLiteral("sec_fingerprint"), QString()); }, true},
      {"a certificate in the key file that cannot be read",
       [this] {
         const platform::KeyMaterial kept = platform::readKeyMaterial(readFile(keyPath_));
         testing::writeFile(keyPath_, kept.privateKey.toLatin1() +
                                          "-----BEGIN CERTIFICATE-----\nAAAA\n"
                                          "-----END CERTIFICATE-----\n");
         defaults_->setText(QStringLiteral("sec_cert"), QString());
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reopen();
    const auto before = prefs_->getOrCreateSecurityContext();
    ASSERT_TRUE(before.context);
    c.damage();
    defaults_->sync();
    reopen();
    const auto after = prefs_->getOrCreateSecurityContext();
    ASSERT_TRUE(after.context);
    EXPECT_TRUE(after.stored);
    if (c.same) {
      EXPECT_EQ(*after.context, *before.context);
    } else {
      EXPECT_NE(after.context->privateKey, before.context->privateKey);
      EXPECT_NE(after.context->publicKey, before.context->publicKey);
      EXPECT_NE(after.context->certificate, before.context->certificate);
      EXPECT_NE(after.context->fingerprint, before.context->fingerprint);
    }
    EXPECT_EQ(defaults_->text(QStringLiteral("sec_fingerprint")), after.context->fingerprint);
  }
}

TEST_F(PreferencesTest, GeneratorFailuresStoreNothing) {
  struct Case {
    std::string output;
    QString domain;
    int code;
    QString description;  // empty: the parser's own text
  };
  const Case cases[] = {
      {"not json", QStringLiteral("JSON"), 101, QString()},
      {"", QStringLiteral("JSON"), 101, QString()},
      {"[1,2]", QStringLiteral("Zelvo"), 1, QStringLiteral("Invalid certificate response")},
      {"\"text\"", QStringLiteral("Zelvo"), 1, QStringLiteral("Invalid certificate response")},
      {R"({"error":"no randomness"})", QStringLiteral("Zelvo"), 2, QStringLiteral("no randomness")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    generatorOutput_ = c.output;
    reopen();
    const auto result = prefs_->getOrCreateSecurityContext();
    EXPECT_FALSE(result.context);
    EXPECT_EQ(result.error.domain, c.domain);
    EXPECT_EQ(result.error.code, c.code);
    if (!c.description.isEmpty()) {
      EXPECT_EQ(result.error.description, c.description);
    } else {
      EXPECT_FALSE(result.error.description.isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(keyPath_));
    EXPECT_FALSE(defaults_->contains(QStringLiteral("sec_cert")));
  }

  // Members that are missing or not texts count as empty texts.
  generatorOutput_ = R"({"privateKey":"k","publicKey":7,"error":null})";
  reopen();
  const auto partial = prefs_->getOrCreateSecurityContext();
  ASSERT_TRUE(partial.context);
  EXPECT_EQ(*partial.context,
            (SecurityContext{QStringLiteral("k"), QString(), QString(), QString()}));
}

TEST_F(PreferencesTest, IdentityIsNotStoredWhenNoKeyStoreTakesTheKey) {
  // Where the key file's folder should be, a file: the key cannot be kept.
  testing::writeFile(QFileInfo(keyPath_).absolutePath(), "in the way");
  reopen();
  const auto result = prefs_->getOrCreateSecurityContext();
  ASSERT_TRUE(result.context);
  EXPECT_FALSE(result.stored);
  EXPECT_FALSE(result.context->privateKey.isEmpty());
  EXPECT_FALSE(defaults_->contains(QStringLiteral("sec_cert")));
  EXPECT_FALSE(defaults_->contains(QStringLiteral("sec_fingerprint")));
  EXPECT_FALSE(readFile(settingsPath_).contains("PRIVATE KEY"));
}

TEST(PreferencesEngineTest, TheEngineMakesAnIdentityThatIsStoredAndReadBack) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/settings.cbor");
  auto keyFile = std::make_shared<platform::KeyFile>(dir.path() + QStringLiteral("/key.pem"));
  auto first = AppPreferences(std::make_shared<platform::UserDefaults>(path), keyFile, nullptr)
                   .getOrCreateSecurityContext();
  ASSERT_TRUE(first.context) << first.error.description.toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{64}$"))
                  .match(first.context->fingerprint)
                  .hasMatch());
  EXPECT_TRUE(first.context->certificate.startsWith(QStringLiteral("-----BEGIN CERTIFICATE-----")));
  EXPECT_TRUE(first.context->privateKey.contains(QStringLiteral("PRIVATE KEY")));
  const auto second =
      AppPreferences(std::make_shared<platform::UserDefaults>(path), keyFile, nullptr)
          .getOrCreateSecurityContext();
  ASSERT_TRUE(second.context);
  EXPECT_EQ(*second.context, *first.context);
  EXPECT_FALSE(readFile(path).contains("PRIVATE KEY"));
}

TEST(UserDefaultsTest, ValuesKeepTheirTypesOnDisk) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/nested/zelvo/settings.cbor");
  {
    platform::UserDefaults defaults(path);
    defaults.setText(QStringLiteral("t"), QStringLiteral("Ünïcode ✓"));
    defaults.setInteger(QStringLiteral("i"), -9'000'000'000LL);
    defaults.setFlag(QStringLiteral("f"), false);
    defaults.setData(QStringLiteral("d"), QByteArray("\x00\x01\xff", 3));
    ASSERT_TRUE(defaults.sync());
  }
  EXPECT_EQ(modeOf(path), mode_t(0600));
  EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), mode_t(0700));
  platform::UserDefaults defaults(path);
  EXPECT_EQ(defaults.text(QStringLiteral("t")), QStringLiteral("Ünïcode ✓"));
  EXPECT_EQ(defaults.integer(QStringLiteral("i")), -9'000'000'000LL);
  EXPECT_EQ(defaults.flag(QStringLiteral("f")), false);
  EXPECT_EQ(defaults.data(QStringLiteral("d")), QByteArray("\x00\x01\xff", 3));
  // Each getter accepts only its own kind.
  EXPECT_EQ(defaults.integer(QStringLiteral("t")), std::nullopt);
  EXPECT_EQ(defaults.flag(QStringLiteral("i")), std::nullopt);
  EXPECT_EQ(defaults.text(QStringLiteral("f")), std::nullopt);
  EXPECT_EQ(defaults.text(QStringLiteral("d")), std::nullopt);
  EXPECT_EQ(defaults.data(QStringLiteral("t")), std::nullopt);
  EXPECT_EQ(defaults.text(QStringLiteral("missing")), std::nullopt);
}

// Keeps this thread from reading past file modes (what root may otherwise
// do), so that a file of mode 000 is unreadable to the test as to a user.
class WithoutReadingPastModes {
 public:
  WithoutReadingPastModes() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutReadingPastModes() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool active_ = false;
};

// A settings file that cannot be read is kept aside, under a name that says
// so, and a second damage never replaces the first one kept.
TEST(UserDefaultsTest, ADamagedFileIsKeptAsideAndNeverWrittenOver) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/settings.cbor");
  QByteArray good;
  {
    platform::UserDefaults defaults(path);
    defaults.setText(QStringLiteral("alias"), QStringLiteral("Calm Otter"));
    defaults.setData(QStringLiteral("favorites"), QByteArray(4000, 'f'));
    ASSERT_TRUE(defaults.sync());
    EXPECT_FALSE(defaults.damagedFileKeptAs());
  }
  good = readFile(path);
  struct Case {
    const char* what;
    QByteArray content;
    bool unreadable;
  };
  const Case cases[] = {
      {"truncated", good.left(good.size() / 2), false},
      {"garbled", QByteArray(good).replace(0, 8, QByteArray(8, '\xff')), false},
      {"no settings map", QByteArrayLiteral("\x83\x01\x02\x03"), false},
      {"mode 000", good, true},
  };
  QStringList kept;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(path);
    testing::writeFile(path, c.content);
    if (c.unreadable) ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    std::optional<QString> aside;
    {
      WithoutReadingPastModes asAUser;
      platform::UserDefaults defaults(path);
      aside = defaults.damagedFileKeptAs();
      ASSERT_TRUE(aside);
      EXPECT_TRUE(
          QFileInfo(*aside).fileName().startsWith(QStringLiteral("settings.cbor.damaged-")));
      EXPECT_FALSE(defaults.contains(QStringLiteral("alias")));
      defaults.setText(QStringLiteral("alias"), QStringLiteral("New Start"));
      ASSERT_TRUE(defaults.sync());
    }
    if (c.unreadable) ::chmod(QFile::encodeName(*aside).constData(), 0600);
    EXPECT_EQ(readFile(*aside), c.content);
    EXPECT_EQ(platform::UserDefaults(path).text(QStringLiteral("alias")),
              QStringLiteral("New Start"));
    EXPECT_FALSE(platform::UserDefaults(path).damagedFileKeptAs());
    kept.append(*aside);
  }
  kept.removeDuplicates();
  EXPECT_EQ(kept.size(), 4);
}

TEST(UserDefaultsTest, AFileThatIsNotASettingsFileReadsAsEmpty) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/settings.cbor");
  testing::writeFile(path, QByteArrayLiteral("[General]\nalias=text\n"));
  platform::UserDefaults defaults(path);
  EXPECT_FALSE(defaults.contains(QStringLiteral("alias")));
  AppPreferences prefs(std::make_shared<platform::UserDefaults>(path),
                       std::make_shared<platform::KeyFile>(dir.filePath("key.pem")), nullptr,
                       [] { return QByteArray(); });
  EXPECT_EQ(prefs.loadSettings().port, 3333);
}

}  // namespace
}  // namespace zelvo
