/*
 * Checks the small helpers behind the pages' texts and addresses, then the proxy model that shows
 * only the first rows of a list. The helper tests are tables: each row pairs an input with the
 * exact result, and a failing row is reported without stopping the rest. The model test is one
 * running sequence instead, where every step starts from the rows the step before left, so its
 * steps can't be reordered or dropped alone.
 */
#include "pages/leading_rows.hpp"
#include "pages/page_logic.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QStringListModel>
#include <QVariantList>

namespace zelvo::ui {
namespace {

QStringList list(std::initializer_list<const char*> items) {
  QStringList out;
  for (const char* item : items) out.append(QString::fromUtf8(item));
  return out;
}

TEST(AddressTags, Table) {
  const struct {
    const char* name;
    QStringList ips;
    QStringList tags;
  } cases[] = {
      {"no address", {}, list({"#?"})},
      {"same last octet on two networks", list({"192.168.1.135", "10.0.0.135"}), list({"#135"})},
      {"two octets in list order", list({"192.168.1.5", "10.0.0.7"}), list({"#5", "#7"})},
      {"trailing dot", list({"192.168.1."}), list({"#1"})},
      {"adjacent dots", list({"10..0..9"}), list({"#9"})},
      {"no dot gives no tag", list({"fe80::1"}), list({"#?"})},
      {"only dots", list({"..."}), list({"#?"})},
      {"mixed, dotless first", list({"fe80::1", "172.16.4.20"}), list({"#20"})},
      {"repeat later keeps first order", list({"10.0.0.7", "10.0.1.5", "192.168.0.7"}),
       list({"#7", "#5"})},
  };
  for (const auto& c : cases) EXPECT_EQ(addressTags(c.ips), c.tags) << c.name;
}

// The first address alone makes the URL, whatever follows it in the list; with no address the
// result is empty rather than a URL without a host.
TEST(ReceiveUrl, Table) {
  const struct {
    bool https;
    QStringList ips;
    int port;
    const char* url;
  } cases[] = {
      {false, {}, 3333, ""},
      {false, list({"192.168.1.135", "10.0.0.135"}), 3333, "http://192.168.1.135:3333"},
      {true, list({"192.168.1.20"}), 53444, "https://192.168.1.20:53444"},
      {false, list({"fe80::1", "10.0.0.2"}), 3333, "http://fe80::1:3333"},  // first entry as it is
  };
  for (const auto& c : cases)
    EXPECT_EQ(receiveUrl(c.https, c.ips, c.port), QString::fromUtf8(c.url)) << c.url;
}

// Accepted ports run from 1024 to 65535, and the rows 1023 and 65536 sit just outside. One plus
// sign and leading zeros are allowed; a minus sign is refused even before zero.
TEST(PortDraft, Table) {
  const struct {
    const char* draft;
    int port;  // -1: refused
  } cases[] = {
      {" 1024 ", 1024},
      {"+2000", 2000},
      {"\t65535\t", 65535},
      {"3333", 3333},
      {"01024", 1024},
      {"1023", -1},
      {"65536", -1},
      {"-3333", -1},
      {"-0", -1},
      {"12a", -1},
      {"", -1},
      {"   ", -1},
      {"+", -1},
      {"+-2000", -1},
      {"20 00", -1},
      {"3333\n", -1},                     // only spaces and tabs are trimmed
      {"\u0663\u0663\u0663\u0663", -1},  // non-ASCII digits
      {"9223372036854775808", -1},       // beyond a signed 64-bit integer
      {"99999999999999999999999", -1},
  };
  // A refused draft comes back as an empty optional, which -1 stands for here because no accepted
  // port can equal it.
  for (const auto& c : cases)
    EXPECT_EQ(portFromDraft(QString::fromUtf8(c.draft)).value_or(-1), c.port) << c.draft;
}

// A count of 1 takes the ready singular text and ignores the format; other counts fill it. With 4,
// "%d%% of %d" becomes "4% of %d": the first mark is filled, "%%" turns into one percent sign and
// the second mark stays.
TEST(SelectionBadge, Table) {
  const struct {
    int count;
    const char* format;
    const char* text;
  } cases[] = {
      {1, "%d items", "1 item"},
      {2, "%d items", "2 items"},
      {3, "%d items", "3 items"},
      {15, "%d items", "15 items"},
      {15, "%d件", "15件"},
      {7, "%1$d Elemente", "7 Elemente"},
      {4, "%d%% of %d", "4% of %d"},  // one count, literal percent kept
  };
  for (const auto& c : cases)
    EXPECT_EQ(selectionBadge(c.count, QStringLiteral("1 item"), QString::fromUtf8(c.format)),
              QString::fromUtf8(c.text))
        << c.count << " " << c.format;
}

// Only the model and the channels vary between rows; the alias is fixed and must not show up in
// any expected line.
PeerDevice device(std::optional<QString> model, const QList<DeviceChannelInfo>& channels) {
  PeerDevice d;
  d.alias = QStringLiteral("Studio");
  d.deviceModel = std::move(model);
  d.channels = channels;
  return d;
}
DeviceChannelInfo channel(const char* host, int port, ProtocolMode mode) {
  return DeviceChannelInfo{QString::fromUtf8(host), port, mode, QString()};
}

// The card's tag is "#" and the state's visual id; its reach line is this.
TEST(DeviceCardLines, Table) {
  // Without a model the reach line starts with the protocol's name instead.
  const auto none = std::nullopt;
  const auto http = ProtocolMode::http;
  const auto https = ProtocolMode::https;
  const struct {
    const char* name;
    PeerDevice device;
    const char* visualId;
    const char* reach;
  } cases[] = {
      {"plain HTTP, no model", device(none, {channel("192.168.1.42", 53317, http)}), "42",
       "HTTP \u2022 192.168.1.42:53317"},
      {"HTTPS, no model", device(none, {channel("10.0.0.9", 3333, https)}), "9",
       "HTTPS \u2022 10.0.0.9:3333"},
      {"model wins over protocol", device(QStringLiteral("Pixel 8"), {channel("10.0.0.9", 3333, http)}),
       "9", "Pixel 8 \u2022 10.0.0.9:3333"},
      {"only the first channel", device(none, {channel("10.0.0.9", 3333, https), channel("10.0.0.10", 1, http)}),
       "9", "HTTPS \u2022 10.0.0.9:3333"},
      {"no channel", device(QStringLiteral("Pixel 8"), {}), "?", ""},
      {"host without dot", device(none, {channel("studio", 65535, http)}), "studio",
       "HTTP \u2022 studio:65535"},
      {"host of dots", device(none, {channel("..", 4000, http)}), "?", "HTTP \u2022 ..:4000"},
      {"no grouping of the port", device(none, {channel("10.0.0.9", 65000, http)}), "9",
       "HTTP \u2022 10.0.0.9:65000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.device.visualId(), QString::fromUtf8(c.visualId)) << c.name;
    EXPECT_EQ(reachLine(c.device), QString::fromUtf8(c.reach)) << c.name;
  }
  // What the card's delegate calls with the row's roles.
  EXPECT_EQ(PageLogic().reachLine(QString(), ProtocolMode::http, QStringLiteral("10.0.0.9"), 3333),
            QStringLiteral("HTTP \u2022 10.0.0.9:3333"));
}

TEST(MakerAddresses, ConfiguredWebAddressesOnly) {
  const QVariant unset;
  const struct {
    QVariant website;
    QVariant support;
    const char* expectedWebsite;
    const char* expectedSupport;
  } cases[] = {
      {unset, unset, "https://zelvo.app/", "https://zelvo.app/support"},
      {QStringLiteral("https://dravik.example/"), QStringLiteral("http://dravik.example/give"),
       "https://dravik.example/", "http://dravik.example/give"},
      {QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)"),
       "https://zelvo.app/", "https://zelvo.app/support"},
      {QStringLiteral("not a url"), QStringLiteral(""), "https://zelvo.app/",
       "https://zelvo.app/support"},
      {QStringLiteral("https://"), QVariant::fromValue(nullptr), "https://zelvo.app/",
       "https://zelvo.app/support"},
  };
  for (const auto& c : cases) {
    const MakerAddresses got = makerAddresses(c.website, c.support);
    EXPECT_EQ(got.website, QString::fromUtf8(c.expectedWebsite)) << c.website.toString().toStdString();
    EXPECT_EQ(got.support, QString::fromUtf8(c.expectedSupport)) << c.support.toString().toStdString();
  }
  EXPECT_EQ(websiteHost(QStringLiteral("https://dravik.dev/zelvo")), QStringLiteral("dravik.dev"));
  EXPECT_EQ(websiteHost(QStringLiteral("https://www.dravik.example/a")),
            QStringLiteral("dravik.example"));
}

TEST(PageLogicObject, ConfiguredAddressOrFallback) {
  const PageLogic logic;
  const QString fallback = logic.websiteUrl();
  EXPECT_EQ(logic.webAddress(QStringLiteral("https://dravik.example/"), fallback),
            QStringLiteral("https://dravik.example/"));
  EXPECT_EQ(logic.webAddress(QStringLiteral("file:///home/user/.bashrc"), fallback), fallback);
  EXPECT_EQ(logic.webAddress(QString(), fallback), fallback);
  EXPECT_EQ(logic.fillText(QStringLiteral("Version %@"), QStringLiteral("1.1.5")),
            QStringLiteral("Version 1.1.5"));
  // The value is itself the mark, so filling must end and must not fill its own output again.
  EXPECT_EQ(logic.fillText(QStringLiteral("%@ %@"), QStringLiteral("%@")), QStringLiteral("%@ %@"));
}

}  // namespace
// The Send page's chips: the first rows of the selection, whatever comes and
// goes before or among them.
TEST(LeadingRows, KeepsTheFirstRows) {
  QStringListModel source;
  LeadingRows rows;
  // Checks the proxy's signals and indexes on every change below and aborts the test program at
  // the first inconsistency. It is attached before the limit and the source are set, so those
  // changes are checked too.
  QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
  rows.setLimit(3);
  rows.setSourceModel(&source);
  const auto shown = [&] {
    QStringList out;
    for (int i = 0; i < rows.rowCount(); ++i) out.append(rows.index(i, 0).data().toString());
    return out;
  };
  source.setStringList({"a", "b"});
  EXPECT_EQ(shown(), QStringList({"a", "b"}));
  // Adds three empty rows after "b", of which only the first fits within the limit of 3. The loop
  // then names them c, d and e, so two of its changes concern rows that are not shown.
  source.insertRows(2, 3);
  for (int i = 2; i < 5; ++i) source.setData(source.index(i), QString(QChar(u'c' + i - 2)));
  EXPECT_EQ(shown(), QStringList({"a", "b", "c"}));
  EXPECT_EQ(rows.count(), 3);
  // A row inserted in front pushes "c" out of view; the source is now z, a, b, c, d, e.
  source.insertRows(0, 1);
  source.setData(source.index(0), QStringLiteral("z"));
  EXPECT_EQ(shown(), QStringList({"z", "a", "b"}));
  // Removing z and a must bring the hidden c and d into view.
  source.removeRows(0, 2);
  EXPECT_EQ(shown(), QStringList({"b", "c", "d"}));
  // Moves the hidden "e" from row 3 to the front, so it enters the view while "d" leaves it.
  source.moveRows({}, 3, 1, {}, 0);
  EXPECT_EQ(shown(), QStringList({"e", "b", "c"}));
  // Removes b, c and d, both shown and hidden rows, and leaves fewer rows than the limit.
  source.removeRows(1, 3);
  EXPECT_EQ(shown(), QStringList({"e"}));
  // A limit of 0 hides everything although the source still holds "e".
  rows.setLimit(0);
  EXPECT_EQ(rows.count(), 0);
  // The source is emptied while nothing is shown, and raising the limit afterwards must not bring
  // old rows back.
  source.setStringList({});
  rows.setLimit(12);
  EXPECT_EQ(rows.count(), 0);
}

}  // namespace zelvo::ui
