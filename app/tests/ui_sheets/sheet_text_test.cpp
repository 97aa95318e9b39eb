/*
 * Pins down the text and number rules behind the sheets by comparing exact results, mostly at the
 * edges where a rule switches. The free functions are checked call by call with literal inputs.
 * The stateful parts run as real objects: an app list feeds a filter that is queried again and
 * again, and a height tracker receives a sequence of measurements in which each step depends on
 * the ones before it.
 */
#include "sheets/sheet_text.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <limits>

#include "model/list_models.hpp"
#include "sheets/app_icon_provider.hpp"
#include "sheets/sheet_logic.hpp"

namespace zelvo::ui {
namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();

TEST(FormatByteCount, Table) {
  // Units are decimal, with no decimals for KB, up to one for MB and up to two for GB and TB,
  // trailing zeros dropped. Halves round up, so 1,250,000 gives 1.3 MB. Rounding comes before the
  // choice of unit is final: 999,950,000 would read 1000.0 MB and so becomes 1 GB. Negative counts
  // read as 0 B.
  const struct {
    qint64 bytes;
    const char* text;
  } cases[] = {
      {std::numeric_limits<qint64>::min(), "0 B"},
      {-1, "0 B"},
      {0, "0 B"},
      {1, "1 B"},
      {999, "999 B"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {1500, "2 KB"},
      {999'499, "999 KB"},
      {999'500, "1 MB"},  // rounds up into the next unit
      {1'000'000, "1 MB"},
      {1'250'000, "1.3 MB"},
      {12'345'678, "12.3 MB"},
      {999'949'999, "999.9 MB"},
      {999'950'000, "1 GB"},
      {1'500'000'000, "1.5 GB"},
      {4'294'967'296, "4.29 GB"},
      {1'000'000'000'000, "1 TB"},
      {2'345'678'901'234, "2.35 TB"},
      {1'234'000'000'000'000, "1,234 TB"},  // TB is the largest unit
      {kMax, "9,223,372.04 TB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatByteCount(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
  }
}

// Plain signed overflow would be undefined in C++, so the sum has to stop at the limit instead of
// wrapping.
TEST(SaturatingAdd, PinsAtTheEnds) {
  EXPECT_EQ(saturatingAdd(kMax, 1), kMax);
  EXPECT_EQ(saturatingAdd(std::numeric_limits<qint64>::min(), -1),
            std::numeric_limits<qint64>::min());
  EXPECT_EQ(saturatingAdd(5, -3), 2);
}

TEST(Addresses, SchemeIpAndPort) {
  EXPECT_EQ(receiveAddress(true, "192.168.1.20", 3333), "https://192.168.1.20:3333");
  EXPECT_EQ(receiveAddress(false, "10.0.0.5", 53317), "http://10.0.0.5:53317");
}

TEST(TrimmedInput, WhiteSpaceAndLineBreaksAtBothEnds) {
  EXPECT_EQ(trimmedInput(" \n\t192.168.1.5:3333 \r\n"), "192.168.1.5:3333");
  EXPECT_EQ(trimmedInput("a b"), "a b");
  EXPECT_EQ(trimmedInput(" \n \t"), "");
  // No-break space (U+00A0) and em space (U+2003) count as white space too.
  EXPECT_EQ(trimmedInput(QString::fromUtf8("\u00a0#135\u2003")), "#135");
}

MacAppItem app(const char* name, const char* bundleId, const char* version = "") {
  return {QString::fromUtf8(name), QString::fromUtf8(bundleId), QString::fromUtf8(version),
          QStringLiteral("/apps/") + QString::fromUtf8(name), QString()};
}

// The picker's filter over the store's list, as the sheet uses it.
TEST(FilterApps, NameThenBundleId) {
  InstalledAppsModel apps;
  apps.setApps({app("Firefox", "org.mozilla.firefox", "128.0"), app("Files", "org.gnome.Nautilus"),
                app("Éditeur", "org.gnome.TextEditor"), app("Terminal", "org.gnome.Terminal", "3.46")});
  InstalledAppsFilter filter;
  filter.setApps(&apps);
  // One filter serves all queries, so each call also shows that the new query fully replaces the
  // previous one. Rows are read right after setQuery, with no event loop in between.
  const auto names = [&](const QString& q) {
    filter.setQuery(q);
    QStringList out;
    for (int row = 0; row < filter.count(); ++row) {
      out << filter.data(filter.index(row, 0), InstalledAppsModel::NameRole).toString();
    }
    return out.join(',');
  };
  EXPECT_EQ(names(""), "Firefox,Files,Éditeur,Terminal");
  EXPECT_EQ(names("   "), "Firefox,Files,Éditeur,Terminal");
  EXPECT_EQ(names("FI"), "Firefox,Files");
  EXPECT_EQ(names(" gnome "), "Files,Éditeur,Terminal");  // bundle id only
  EXPECT_EQ(names("NAUTILUS"), "Files");
  EXPECT_EQ(names(QString::fromUtf8("ÉDIT")), "Éditeur");  // Unicode lower-casing
  EXPECT_EQ(names("edit"), "Éditeur");  // by its bundle id: diacritics are not folded
  EXPECT_EQ(names("editeur"), "");
}

TEST(AppDetailLine, VersionOrBundleIdAlone) {
  EXPECT_EQ(InstalledAppsModel::detailLine(app("Firefox", "org.mozilla.firefox", "128.0")),
            QString::fromUtf8("org.mozilla.firefox • v128.0"));
  EXPECT_EQ(InstalledAppsModel::detailLine(app("Files", "org.gnome.Nautilus")), "org.gnome.Nautilus");
}

// Heights up to 100, and NaN, give -1 for "no height". Others are rounded up, then held within 180
// to 720: 100.5 becomes 180 and 300.2 becomes 301. A new measurement must differ by more than 1 to
// be taken, and the window by more than 2 to be resized.
TEST(WebShareHeight, ClampAndThresholds) {
  EXPECT_EQ(webShareWindowHeight(0), -1);
  EXPECT_EQ(webShareWindowHeight(100), -1);
  EXPECT_EQ(webShareWindowHeight(100.5), 180);
  EXPECT_EQ(webShareWindowHeight(300.2), 301);
  EXPECT_EQ(webShareWindowHeight(720), 720);
  EXPECT_EQ(webShareWindowHeight(5000), 720);
  EXPECT_EQ(webShareWindowHeight(std::numeric_limits<double>::quiet_NaN()), -1);
  EXPECT_FALSE(webShareTakesMeasuredHeight(0, 99));
  EXPECT_FALSE(webShareTakesMeasuredHeight(300, 301));
  EXPECT_TRUE(webShareTakesMeasuredHeight(300, 301.5));
  EXPECT_TRUE(webShareTakesMeasuredHeight(0, 101));
  EXPECT_FALSE(webShareWindowNeedsResize(300, 302));
  EXPECT_TRUE(webShareWindowNeedsResize(300, 303));
}

TEST(SheetHeightSync, FirstResizeAtOnceLaterAnimated) {
  SheetHeightSync sync;
  QSignalSpy heights(&sync, &SheetHeightSync::sheetHeightChanged);
  sync.setContentHeight(80);  // too small to count
  EXPECT_EQ(sync.sheetHeight(), -1);
  sync.setContentHeight(260.4);
  EXPECT_EQ(sync.sheetHeight(), 261);
  EXPECT_FALSE(sync.animated());
  sync.setContentHeight(262);  // measured, but the sheet moves by 1 only
  // 262 is 1.6 above the last measurement of 260.4, so it is taken, but only 1 above the sheet's
  // 261, so the sheet stays.
  EXPECT_EQ(sync.measuredHeight(), 262);
  EXPECT_EQ(sync.sheetHeight(), 261);
  sync.setContentHeight(520);
  EXPECT_EQ(sync.sheetHeight(), 520);
  EXPECT_TRUE(sync.animated());
  sync.setContentHeight(900);
  EXPECT_EQ(sync.sheetHeight(), 720);
  // One signal each for 261, 520 and 720; the ignored 80 and the measured-only 262 emit nothing.
  EXPECT_EQ(heights.count(), 3);
}

}  // namespace
}  // namespace zelvo::ui
