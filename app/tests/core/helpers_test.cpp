// Device names, local addresses (over an injected interface list: the tests
// never look at the machine's own interfaces) and file classification.
#include "files/file_helper.h"
#include "platform/machine_info.h"
#include "test_support.h"

#include <QDateTime>
#include <QSet>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using platform::InterfaceAddress;

InterfaceAddress ipv4(const char* name, const char* address, bool up = true, bool loopback = false) {
  return {QString::fromLatin1(name), up, loopback, true, QString::fromLatin1(address)};
}

platform::InterfaceEnumerator listOf(QList<InterfaceAddress> entries) {
  return [entries] { return std::optional<QList<InterfaceAddress>>(entries); };
}

TEST(AddressTest, ScoresOfInterfaceNamesAndAddresses) {
  struct Case {
    const char* name;
    const char* address;
    int score;
  };
  const Case cases[] = {
      {"en0", "192.168.1.20", -130},   {"en5", "10.0.0.7", -120},
      {"bridge100", "192.168.64.1", 20}, {"utun4", "10.8.0.2", 30},
      {"awdl0", "172.16.0.1", 40},     {"eth0", "172.20.1.2", -110},
      {"enp3s0", "192.168.0.9", -130}, {"wlp2s0", "10.1.1.1", -120},
      {"wlan0", "8.8.4.4", -100},      {"docker0", "172.17.0.1", 40},
      {"br-5e1f", "172.18.0.1", 40},   {"virbr0", "192.168.122.1", 20},
      {"veth12ab", "10.2.0.1", 30},    {"tun0", "10.8.0.6", 30},
      {"tap0", "192.168.7.1", 20},     {"wg0", "10.66.0.2", 30},
      {"ppp0", "100.64.0.1", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileHelper::addressScore(QString::fromLatin1(c.name), QString::fromLatin1(c.address)),
              c.score)
        << c.name << " " << c.address;
  }
}

TEST(AddressTest, AddressesAreFilteredOrderedAndEachGivenOnce) {
  const QList<InterfaceAddress> entries{
      ipv4("lo", "127.0.0.1", true, true),
      ipv4("docker0", "172.17.0.1"),
      ipv4("wg0", "10.66.0.2"),
      ipv4("eth1", "169.254.3.3"),
      ipv4("eth0", "10.0.0.5"),
      ipv4("down0", "192.168.9.9", false),
      {QStringLiteral("eth0"), true, false, false, QStringLiteral("fe80::1")},
      {QStringLiteral("eth2"), true, false, true, QString()},  // no address
      ipv4("wlan0", "192.168.1.20"),
      ipv4("virbr0", "192.168.1.20"),  // same address, worse score: given once, first place kept
      ipv4("ppp0", "100.64.0.1"),
      ipv4("enx1", "172.16.5.5"),
  };
  EXPECT_EQ(FileHelper::getLocalIpv4Addresses(listOf(entries)),
            (QStringList{QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.5"),
                         QStringLiteral("172.16.5.5"), QStringLiteral("100.64.0.1"),
                         QStringLiteral("10.66.0.2"), QStringLiteral("172.17.0.1")}));
}

TEST(AddressTest, EqualScoresKeepTheirOrderAndFailuresGiveNothing) {
  EXPECT_EQ(FileHelper::getLocalIpv4Addresses(
                listOf({ipv4("eth1", "10.0.0.9"), ipv4("eth0", "10.0.0.1"), ipv4("eth2", "10.0.0.5")})),
            (QStringList{QStringLiteral("10.0.0.9"), QStringLiteral("10.0.0.1"),
                         QStringLiteral("10.0.0.5")}));
  EXPECT_TRUE(FileHelper::getLocalIpv4Addresses(
                  listOf({ipv4("lo", "127.0.0.1", true, true), ipv4("eth0", "169.254.1.1")}))
                  .isEmpty());
  EXPECT_TRUE(FileHelper::getLocalIpv4Addresses(listOf({})).isEmpty());
  EXPECT_TRUE(FileHelper::getLocalIpv4Addresses([] {
                return std::optional<QList<InterfaceAddress>>();
              }).isEmpty());
}

TEST(AddressTest, TheSystemEnumerationReadsThisMachinesInterfaces) {
  // Only read, never bound or announced on: the loopback interface is there
  // on every machine and is up.
  const auto entries = platform::systemInterfaceAddresses();
  ASSERT_TRUE(entries);
  const bool hasLoopback = std::any_of(entries->begin(), entries->end(), [](const auto& e) {
    return e.loopback && e.ipv4 && e.address == QStringLiteral("127.0.0.1") && e.up;
  });
  EXPECT_TRUE(hasLoopback);
  EXPECT_FALSE(FileHelper::getLocalIpv4Addresses().contains(QStringLiteral("127.0.0.1")));
}

TEST(NameTest, FriendlyAliasIsAnAdjectiveAndANoun) {
  QSet<QString> adjectives;
  QSet<QString> nouns;
  for (const char* word : FileHelper::adjectives) adjectives.insert(QString::fromLatin1(word));
  for (const char* word : FileHelper::nouns) nouns.insert(QString::fromLatin1(word));
  EXPECT_EQ(adjectives.size(), 16);
  EXPECT_EQ(nouns.size(), 16);
  EXPECT_EQ(QString::fromLatin1(FileHelper::adjectives.front()), QStringLiteral("Emerald"));
  EXPECT_EQ(QString::fromLatin1(FileHelper::nouns.back()), QStringLiteral("Orchid"));
  QSet<QString> seen;
  for (int i = 0; i < 200; ++i) {
    const QStringList words = FileHelper::generateFriendlyAlias().split(QLatin1Char(' '));
    ASSERT_EQ(words.size(), 2);
    EXPECT_TRUE(adjectives.contains(words[0]));
    EXPECT_TRUE(nouns.contains(words[1]));
    seen.insert(words.join(QLatin1Char(' ')));
  }
  EXPECT_GT(seen.size(), 1);
}

TEST(NameTest, MachineNamesAndModel) {
  QTemporaryDir dir;
  const QString info = dir.path() + QStringLiteral("/machine-info");
  testing::writeFile(info, "# comment\nPRETTY_HOSTNAME=\"Mia's \\\"Desk\\\"\"\nCHASSIS=laptop\n");
  EXPECT_EQ(platform::prettyHostName(info), QStringLiteral("Mia's \"Desk\""));
  EXPECT_EQ(platform::prettyHostName(dir.path() + QStringLiteral("/missing")), QString());

  const QString dmi = dir.path() + QStringLiteral("/product_name");
  const QString tree = dir.path() + QStringLiteral("/model");
  testing::writeFile(tree, QByteArray("Raspberry Pi 4 Model B\0", 23));
  EXPECT_EQ(platform::hardwareModel(dmi, tree), QStringLiteral("Raspberry Pi 4 Model B"));
  testing::writeFile(dmi, "ThinkPad X1\n");
  EXPECT_EQ(platform::hardwareModel(dmi, tree), QStringLiteral("ThinkPad X1"));

  EXPECT_FALSE(FileHelper::defaultDeviceAlias().isEmpty());
  EXPECT_FALSE(FileHelper::defaultDeviceAlias().contains(QStringLiteral(".local")));
  EXPECT_FALSE(FileHelper::deviceModelIdentifier().isEmpty());
}

TEST(FileTypeTest, CategoriesFromExtensionAndMimeType) {
  struct Case {
    const char* name;
    std::optional<QString> mime;
    const char* expected;
  };
  const Case cases[] = {
      {"Report.PDF", std::nullopt, "pdf"},
      {"clip.bin", QStringLiteral("video/mp4"), "video"},
      {"data.JSON", QStringLiteral("application/json"), "text"},
      {"x.apk", std::nullopt, "apk"},
      {"noext", std::nullopt, "other"},
      {"pic.HEIC", std::nullopt, "image"},
      {"anything", QStringLiteral("IMAGE/PNG"), "image"},
      {"app", QStringLiteral("application/vnd.android.package-archive"), "apk"},
      {"scan", QStringLiteral("application/pdf"), "pdf"},
      {"notes", QStringLiteral("text/markdown"), "text"},
      {"main.rs", std::nullopt, "text"},
      {"song.mp3", QStringLiteral("audio/mpeg"), "other"},
      {"photo.png", QStringLiteral("text/plain"), "image"},  // image wins over text
      {"movie.mkv", QStringLiteral("image/jpeg"), "image"},  // as does the MIME image
      {"folder/photo.jpg", std::nullopt, "image"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileHelper::inferFileTypeCategory(QString::fromUtf8(c.name), c.mime),
              QString::fromLatin1(c.expected))
        << c.name;
  }
}

TEST(FileTypeTest, MimeTypesByExtension) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"archive", "application/octet-stream"},
      {"photo.jpg", "image/jpeg"},
      {"PHOTO.JPG", "image/jpeg"},
      {"doc.pdf", "application/pdf"},
      {"notes.txt", "text/plain"},
      {"data.json", "application/json"},
      {"bundle.zip", "application/zip"},
      {"x.unknownextension", "application/octet-stream"},
      {"trailingdot.", "application/octet-stream"},
      {"Makefile", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileHelper::mimeFromFileName(QString::fromLatin1(c.name)), QString::fromLatin1(c.expected))
        << c.name;
  }
}

TEST(FileTypeTest, TimeTextIsUtcWithMilliseconds) {
  EXPECT_EQ(FileHelper::isoTimeText(QDateTime::fromMSecsSinceEpoch(1738311330250LL, Qt::UTC)),
            QStringLiteral("2025-01-31T08:15:30.250Z"));
  EXPECT_EQ(FileHelper::isoTimeText(
                QDateTime::fromMSecsSinceEpoch(1738311330000LL, Qt::OffsetFromUTC, 3600)),
            QStringLiteral("2025-01-31T08:15:30.000Z"));
}

}  // namespace
}  // namespace zelvo
