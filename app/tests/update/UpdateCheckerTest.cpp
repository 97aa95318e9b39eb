#include <gtest/gtest.h>

#include "UpdateChecker.hpp"

namespace zelvo {
namespace {

struct VersionCase {
  const char* a;
  const char* b;
  bool aNewer;
  bool bNewer;
};

TEST(UpdateChecker, ComparesVersionsPartByPart) {
  const VersionCase cases[] = {
      {"1.2", "1.2.0", false, false},
      {"2", "1.99", true, false},
      {"1.2a", "1.2", false, false},
      {"1.10.0", "1.9.9", true, false},
      {"1.2.3-beta", "1.2.3", false, false},
      {"10.x.5", "10.5", false, false},
      {"v1.4", "4", false, false},
      {"abc", "0", false, false},
      {"1..2", "1.2.", false, false},
      {"1.2.1", "1.2", true, false},
      {"99999999999999999999.1", "1", false, false},  // too large: the piece counts for nothing
      {"\u0661.5", "5", false, false},                // another script's digit: dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(UpdateChecker::isVersionNewer(QString::fromUtf8(c.a), QString::fromUtf8(c.b)),
              c.aNewer);
    EXPECT_EQ(UpdateChecker::isVersionNewer(QString::fromUtf8(c.b), QString::fromUtf8(c.a)),
              c.bNewer);
  }
}

struct ExtractCase {
  const char* name;
  const char* page;
  const char* current;
  const char* version;  // nullptr: nothing found
  const char* url;
};

TEST(UpdateChecker, ExtractsTheNewestPackage) {
  const QUrl base(QStringLiteral("https://site.test/downloads/"));
  const ExtractCase cases[] = {
      {"only older or equal", "Zelvo-1.2.0.zip Zelvo-1.1.zip", "1.2", nullptr, nullptr},
      {"dmg then zip at one version", "- Zelvo-1.3.0.dmg\n- Zelvo-1.3.0.zip", "1.2", "1.3.0",
       "https://site.test/downloads/Zelvo-1.3.0.zip"},
      {"zip then dmg at one version", "- Zelvo-1.3.0.zip\n- Zelvo-1.3.0.dmg", "1.2", "1.3.0",
       "https://site.test/downloads/Zelvo-1.3.0.zip"},
      {"two zips: the first stays", "(Zelvo-1.3.0.zip) [zelvo-1.3.0.zip", "1.2", "1.3.0",
       "https://site.test/downloads/Zelvo-1.3.0.zip"},
      {"numeric per part", "* Zelvo-1.9.9.zip * Zelvo-1.10.0.zip", "1.2", "1.10.0",
       "https://site.test/downloads/Zelvo-1.10.0.zip"},
      {"underscore", "zelvo_1.4.zip", "1.2", "1.4", "https://site.test/downloads/zelvo_1.4.zip"},
      {"space is encoded", "get `Zelvo 1.4.dmg`", "1.2", "1.4",
       "https://site.test/downloads/Zelvo%201.4.dmg"},
      {"upper case with v", "'ZELVO-v1.4.zip'", "1.2", "1.4",
       "https://site.test/downloads/ZELVO-v1.4.zip"},
      {"percent is encoded again", "\"Zelvo%201.4.zip\"", "1.2", "1.4",
       "https://site.test/downloads/Zelvo%25201.4.zip"},
      {"no delimiter before the bare name", "MyZelvo-1.4.zip", "1.2", nullptr, nullptr},
      {"href holds a name only the link pattern matches", "<a href=\"MyZelvo-1.4.zip\">x</a>",
       "1.2", "1.4", "https://site.test/downloads/MyZelvo-1.4.zip"},
      {"href with a space", "<a href='files/Zelvo build-2.0.zip'>x</a>", "1.2", "2.0",
       "https://site.test/downloads/files/Zelvo%20build-2.0.zip"},
      {"root-relative link", "<a HREF = \"/files/Zelvo-1.4.zip\">", "1.2", "1.4",
       "https://site.test/files/Zelvo-1.4.zip"},
      {"absolute link", "<a href=\"https://cdn.test/r/Zelvo-v1.5.zip\">", "1.2", "1.5",
       "https://cdn.test/r/Zelvo-v1.5.zip"},
      {"unparsable absolute link falls back", "<a href=\"https://bad host/Zelvo-1.6.zip\">", "1.2",
       "1.6", "https://site.test/downloads/Zelvo-1.6.zip"},
      {"file link is never the address", "<a href=\"file:///etc/Zelvo-1.6.zip\">", "1.2", "1.6",
       "https://site.test/downloads/Zelvo-1.6.zip"},
      {"smb link is never the address", "<a href=\"smb://nas/share/Zelvo-1.6.zip\">", "1.2", "1.6",
       "https://site.test/downloads/Zelvo-1.6.zip"},
      {"plain http elsewhere is refused", "<a href=\"http://cdn.test/Zelvo-1.6.zip\">", "1.2",
       "1.6", "https://site.test/downloads/Zelvo-1.6.zip"},
      {"plain http on loopback is allowed", "<a href=\"http://127.0.0.1:9/Zelvo-1.6.zip\">", "1.2",
       "1.6", "http://127.0.0.1:9/Zelvo-1.6.zip"},
      {"newest across both patterns", "Zelvo-1.4.zip <a href=\"x/Zelvo-1.5.dmg\">", "1.2", "1.5",
       "https://site.test/downloads/x/Zelvo-1.5.dmg"},
      {"page start counts as a delimiter", "Zelvo-3.0.zip", "1.2", "3.0",
       "https://site.test/downloads/Zelvo-3.0.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = UpdateChecker::extractNewerVersion(QString::fromUtf8(c.page),
                                                          QString::fromUtf8(c.current), base);
    if (!c.version) {
      EXPECT_FALSE(found.has_value());
      continue;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->version.toStdString(), c.version);
    EXPECT_EQ(found->downloadUrl.toString(QUrl::FullyEncoded).toStdString(), c.url);
  }
}

TEST(UpdateChecker, BaseWithoutTrailingSlashGainsOne) {
  const auto found =
      UpdateChecker::extractNewerVersion(QStringLiteral("Zelvo-2.0.zip"), QStringLiteral("1.0"),
                                         QUrl(QStringLiteral("https://site.test/downloads")));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->downloadUrl.toString(),
            QStringLiteral("https://site.test/downloads/Zelvo-2.0.zip"));
}

TEST(UpdateChecker, DefaultDownloadFolderIsSecure) {
  EXPECT_EQ(UpdateChecker::defaultDownloadUrl().scheme(), QStringLiteral("https"));
  EXPECT_TRUE(UpdateChecker::defaultDownloadUrl().path().endsWith(QStringLiteral("/downloads/")));
}

}  // namespace
}  // namespace zelvo
