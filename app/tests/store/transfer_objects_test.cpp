// The objects and list models the store publishes: the active transfer's
// totals, status and detail lines computed once here, its rows changed row by
// row, the incoming request's offers, and every list model checked by Qt's
// model tester while it changes.
#include "model/list_models.hpp"
#include "texts/localization.h"
#include "transfers/transfer_objects.hpp"
#include "transfers/transfer_rows.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <algorithm>
#include <string>
#include <vector>
#include <QSignalSpy>

#include <limits>

using namespace zelvo;

namespace {

// The ceiling for byte sums, 9223372036854775807. The totals test compares against it once its
// sums pass what a qint64 can hold.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// Builds a row exactly as asked. `moved` isn't checked against `total` or the status, so the tests
// can hand in counts that are too large, negative, or at odds with a finished row. Saved path and
// text content keep their defaults, and a test that needs them sets them on the returned row.
TransferFileProgress row(const char* id, FileTransferStatus status, qint64 total, qint64 moved) {
  TransferFileProgress r;
  r.fileId = id;
  r.fileName = QString(id) + ".bin";
  r.fileType = "other";
  r.totalBytes = total;
  r.transferredBytes = moved;
  r.status = status;
  return r;
}

// Takes the rows by value and moves them into the state, so a list shared by several cases stays
// intact. `isReceiving` keeps its default, which the title test shows to be the sending direction;
// a test about receiving has to set it afterwards.
ActiveTransferState transferOf(SessionStatus status, QList<TransferFileProgress> rows,
                               qint64 speed = 0, std::optional<QString> error = std::nullopt) {
  ActiveTransferState t;
  t.sessionId = "s";
  t.peerAlias = "Kitchen Mac";
  t.status = status;
  t.files = std::move(rows);
  t.speedBytesPerSec = speed;
  t.errorMessage = std::move(error);
  return t;
}

// A transfer object that shows `state`, with the English texts, its rows
// under the model tester.
struct Shown {
  // The members are built before this body runs, so the tester is already attached to an empty
  // rows model and also watches `show` fill it.
  explicit Shown(const ActiveTransferState& state) {
    transfer.setStrings(Localization::stringsFor(AppLanguage::en));
    transfer.show(state);
  }
  // Must stay declared ahead of `tester`, whose initialiser calls `transfer.rows()`. Destruction
  // runs in reverse, so the tester goes away before the model it watches.
  ActiveTransfer transfer;
  // In Fatal mode a broken model rule aborts the test program instead of being recorded as one
  // failed expectation.
  QAbstractItemModelTester tester{transfer.rows(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal};
};

using S = FileTransferStatus;

// One row for each way a status treats its count. The skipped file stays in the total, 1000 + 3000
// + 4000 + 2000 = 10000, but adds nothing to the bytes moved, so the fraction is 3500 / 10000.
TEST(ActiveTransferTotals, CountsAndSums) {
  Shown shown(transferOf(SessionStatus::transferring,
                         {row("a", S::finished, 1000, 10), row("b", S::transferring, 3000, 500),
                          row("c", S::skipped, 4000, 4000), row("d", S::failed, 2000, 9000)}));
  const ActiveTransfer& t = shown.transfer;
  EXPECT_EQ(t.fileCount(), 4);
  EXPECT_EQ(t.finishedCount(), 1);
  EXPECT_EQ(t.totalByteCount(), 10000);
  // finished whole, transferring as far as it got, skipped left out, failed
  // capped at its size
  EXPECT_EQ(t.transferredBytes(), 1000 + 500 + 2000);
  EXPECT_DOUBLE_EQ(t.progressFraction(), 0.35);
  // The record works out its own sum, and it has to agree with the one the object publishes.
  EXPECT_EQ(t.record()->transferredBytes(), t.transferredBytes());
}

// With a total of zero there is nothing to divide by, so the session status decides: 1 once
// finished, 0 while running. A negative count must not pull the fraction below 0.
TEST(ActiveTransferTotals, FractionEdges) {
  const struct {
    const char* name;
    ActiveTransferState state;
    double fraction;
  } cases[] = {
      {"no rows, running", transferOf(SessionStatus::transferring, {}), 0},
      {"no rows, finished", transferOf(SessionStatus::finished, {}), 1},
      {"empty files, finished", transferOf(SessionStatus::finished, {row("a", S::finished, 0, 0)}),
       1},
      {"empty files, running", transferOf(SessionStatus::transferring, {row("a", S::transferring, 0, 0)}),
       0},
      {"a negative count from a peer", transferOf(SessionStatus::transferring, {row("a", S::transferring, 10, -5)}),
       0},
  };
  for (const auto& c : cases) {
    Shown shown(c.state);
    EXPECT_DOUBLE_EQ(shown.transfer.progressFraction(), c.fraction) << c.name;
  }
  // Sums beyond the 64-bit range are pinned, not wrapped.
  const qint64 huge = 9'000'000'000'000'000'000;
  // Row a is finished, so it counts whole although its own count is 0. Both sums therefore
  // overflow and are pinned to the same ceiling, which makes the fraction exactly 1.
  Shown shown(transferOf(SessionStatus::transferring,
                         {row("a", S::finished, huge, 0), row("b", S::transferring, huge, huge)}));
  EXPECT_EQ(shown.transfer.totalByteCount(), kMax);
  EXPECT_EQ(shown.transfer.transferredBytes(), kMax);
  EXPECT_DOUBLE_EQ(shown.transfer.progressFraction(), 1);
}

// Covers how the running line rounds. The finished file counts whole, so 1'500'000 + 250'000 of
// 2'000'000 is 87.5 percent: the percentage is cut down to 87 while the size rounds to 1.8 MB.
// Cutting down also keeps 999 of 1000 bytes at 99%. Units step by 1000, so 1000 bytes read as 1
// KB. For a transfer that ended with errors, an error message replaces the general text.
TEST(ActiveTransferTexts, StatusLineOfEveryState) {
  const QList<TransferFileProgress> files{row("a", S::finished, 1'500'000, 0),
                                          row("b", S::transferring, 500'000, 250'000)};
  const struct {
    ActiveTransferState state;
    const char* line;
  } cases[] = {
      {transferOf(SessionStatus::waiting, files), "Waiting for recipient…"},
      {transferOf(SessionStatus::transferring, files), "87% • 1.8 MB / 2 MB"},
      {transferOf(SessionStatus::transferring, {row("a", S::transferring, 0, 0)}), "0% • 0 B / 0 B"},
      {transferOf(SessionStatus::transferring, {row("a", S::transferring, 100, 5000)}),
       "100% • 100 B / 100 B"},
      {transferOf(SessionStatus::transferring, {row("a", S::transferring, 1000, 999)}),
       "99% • 999 B / 1 KB"},
      {transferOf(SessionStatus::finished, files), "Transfer complete"},
      {transferOf(SessionStatus::finishedWithErrors, files), "Completed with errors"},
      {transferOf(SessionStatus::finishedWithErrors, files, 0, QString("Disk full")), "Disk full"},
      {transferOf(SessionStatus::declined, files), "Request declined"},
      {transferOf(SessionStatus::cancelled, files), "Transfer cancelled"},
  };
  for (const auto& c : cases) {
    Shown shown(c.state);
    EXPECT_EQ(shown.transfer.statusLine(), QString::fromUtf8(c.line));
  }
}

// The status line's colour follows the status alone.
TEST(ActiveTransferTexts, ToneOfEveryState) {
  using Tone = ActiveTransfer::Tone;
  const struct {
    SessionStatus status;
    Tone tone;
  } cases[] = {
      {SessionStatus::waiting, Tone::neutral},           {SessionStatus::transferring, Tone::neutral},
      {SessionStatus::finished, Tone::success},          {SessionStatus::finishedWithErrors, Tone::failure},
      {SessionStatus::declined, Tone::failure},          {SessionStatus::cancelled, Tone::neutral},
  };
  for (const auto& c : cases) {
    Shown shown(transferOf(c.status, {row("a", S::finished, 10, 10)}));
    EXPECT_EQ(shown.transfer.tone(), c.tone) << int(c.status);
  }
  // An object on which `show` was never called must still answer, as a view may read the tone
  // before there is a transfer.
  EXPECT_EQ(ActiveTransfer().tone(), Tone::neutral) << "no transfer shown";
}

// The line joins two optional parts, and the bullet appears when both are present. The count is
// left out for a single file, and the speed is left out when it is zero or negative or the
// transfer has ended. A failed file is not counted as done, hence 1/2 for `twoDone`. The speed
// uses the same 1000-based units, so 2048 reads as 2 KB/s.
TEST(ActiveTransferTexts, DetailLineCountAndSpeed) {
  const QList<TransferFileProgress> one{row("a", S::transferring, 10, 1)};
  const QList<TransferFileProgress> two{row("a", S::transferring, 10, 1), row("b", S::queued, 10, 0)};
  const QList<TransferFileProgress> twoDone{row("a", S::finished, 10, 10), row("b", S::failed, 10, 0)};
  const struct {
    ActiveTransferState state;
    const char* line;
  } cases[] = {
      {transferOf(SessionStatus::waiting, one), ""},
      {transferOf(SessionStatus::waiting, one, 2048), "2 KB/s"},
      {transferOf(SessionStatus::transferring, two), "0/2"},
      {transferOf(SessionStatus::transferring, two, 3'400'000), "0/2 • 3.4 MB/s"},
      {transferOf(SessionStatus::finished, twoDone, 3'400'000), "1/2"},  // no speed once ended
      {transferOf(SessionStatus::cancelled, one, 99), ""},
      {transferOf(SessionStatus::transferring, one, -5), ""},
  };
  for (const auto& c : cases) {
    Shown shown(c.state);
    EXPECT_EQ(shown.transfer.detailLine(), QString::fromUtf8(c.line));
  }
}

// The title depends on the state and on the strings, so either one changing has to renew it. The
// last step switches the language without another `show`, and the direction set before must
// survive that.
TEST(ActiveTransferTexts, TitleFollowsTheDirectionAndTheLanguage) {
  ActiveTransferState state = transferOf(SessionStatus::transferring, {});
  Shown shown(state);
  EXPECT_EQ(shown.transfer.title(), "Sending to Kitchen Mac");
  state.isReceiving = true;
  shown.transfer.show(state);
  EXPECT_EQ(shown.transfer.title(), "Receiving from Kitchen Mac");
  shown.transfer.setStrings(Localization::stringsFor(AppLanguage::de));
  EXPECT_EQ(shown.transfer.title(), "Empfange von Kitchen Mac");
}

// What a row offers: a received file opens, a finished text copies.
TEST(TransferRows, OpenAndCopyRoles) {
  // The session is still transferring in each case below, so what a row offers comes from the row
  // itself and the direction, not from the session having ended.
  TransferFileProgress file = row("f", S::finished, 10, 10);
  file.savedPath = "/save/f.bin";
  TransferFileProgress text = row("t", S::finished, 5, 5);
  text.fileType = "text";
  text.textContent = "hello";
  // Text that has arrived before its row is finished: the row reports having text, but the copy
  // action waits for the finished status.
  TransferFileProgress pendingText = row("p", S::transferring, 5, 1);
  pendingText.fileType = "text";
  pendingText.textContent = "preview";
  const struct {
    bool receiving;
    TransferFileProgress row;
    bool canOpen, hasText, showsCopy;
  } cases[] = {
      {true, file, true, false, false},
      {false, file, false, false, false},  // a sent file is not ours to open
      {true, text, false, true, true},
      {false, text, false, true, true},
      {true, pendingText, false, true, false},
      {true, row("x", S::failed, 10, 0), false, false, false},
  };
  for (const auto& c : cases) {
    ActiveTransferState state = transferOf(SessionStatus::transferring, {c.row});
    state.isReceiving = c.receiving;
    Shown shown(state);
    const QModelIndex at = shown.transfer.rows()->index(0);
    EXPECT_EQ(at.data(TransferRowsModel::CanOpenRole).toBool(), c.canOpen) << c.row.fileId.toStdString();
    EXPECT_EQ(at.data(TransferRowsModel::HasTextRole).toBool(), c.hasText) << c.row.fileId.toStdString();
    EXPECT_EQ(at.data(TransferRowsModel::ShowsCopyRole).toBool(), c.showsCopy)
        << c.row.fileId.toStdString();
  }
}

// A progress count changes one row and the roles that changed, never the
// list; the totals follow.
TEST(TransferRows, ACountChangesOneRowsRoles) {
  QList<TransferFileProgress> rows;
  // The ids count from 0, so id "500" is also row 500, which the index checks below rely on.
  for (int i = 0; i < 1000; ++i) rows << row(qPrintable(QString::number(i)), S::queued, 100, 0);
  Shown shown(transferOf(SessionStatus::transferring, rows));
  TransferRowsModel* model = shown.transfer.rows();
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(model, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);

  // `changeRows` finds the row by its file id and lets the callback edit it; what gets announced
  // is the difference the edit made. Here that is one signal covering a single row.
  shown.transfer.changeRows("500", [](TransferFileProgress& r) { transfer::applyProgressToRow(r, 40); });
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 500);
  EXPECT_EQ(changed[0][1].toModelIndex().row(), 500);
  // The lists are compared in order as well as content, so the order in which the model collects
  // its roles matters here. The open and copy roles are announced along with the status, even
  // though this row has neither a saved path nor text.
  EXPECT_EQ(changed[0][2].value<QList<int>>(),
            (QList<int>{TransferRowsModel::TransferredBytesRole, TransferRowsModel::StatusRole,
                        TransferRowsModel::CanOpenRole, TransferRowsModel::ShowsCopyRole}));
  EXPECT_EQ(shown.transfer.transferredBytes(), 40);

  // The same count again changes nothing at all.
  shown.transfer.changeRows("500", [](TransferFileProgress& r) { transfer::applyProgressToRow(r, 40); });
  EXPECT_EQ(changed.count(), 1);

  // A successful result finishes the row, so the row now adds its full 100 bytes to the total in
  // place of the 40 counted before. Even this larger edit must not reset the model or insert rows,
  // since that could cost a view its scroll position and delegates.
  shown.transfer.changeRows("500", [](TransferFileProgress& r) {
    transfer::applyReceiveFileResultToRow(r, true, std::nullopt, QString("/save/500.bin"), std::nullopt);
  });
  EXPECT_EQ(shown.transfer.finishedCount(), 1);
  EXPECT_EQ(shown.transfer.transferredBytes(), 100);
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(inserted.count(), 0);
  // The edits go through to the record, so the state and the rows model tell the same story.
  EXPECT_EQ(shown.transfer.record()->files[500].savedPath, QString("/save/500.bin"));
}

// Counts are told at most once per interval; a change of status at once.
TEST(ActiveTransferNotices, CountsAreHeldBackStatusIsNot) {
  // The test moves this by hand, and the clock below reads it by reference, so no real waiting is
  // needed. It is declared ahead of the transfer and thus outlives the clock that refers to it.
  qint64 now = 1000;
  ActiveTransfer transfer;
  // The clock goes in before the first `show`, so that notice is already timed by it. The interval
  // of 100 is in the clock's own unit.
  transfer.setNotifyClock([&now] { return now; }, 100);
  QSignalSpy notices(&transfer, &ActiveTransfer::changed);
  transfer.show(transferOf(SessionStatus::transferring, {row("a", S::queued, 100, 0)}));
  EXPECT_EQ(notices.count(), 1);
  // At 1010 only 10 have passed since the notice at 1000, less than the interval of 100, so the
  // new count is not told yet.
  now += 10;
  transfer.changeRows("a", [](TransferFileProgress& r) { transfer::applyProgressToRow(r, 5); });
  EXPECT_EQ(notices.count(), 1) << "held back";
  // Still at 1010: a new session status does not wait for the interval. This is what lets a view
  // react to a cancel straight away.
  transfer.change([](ActiveTransferState& h) { h.status = SessionStatus::cancelled; });
  EXPECT_EQ(notices.count(), 2) << "a status is told at once";
  // At 1210 the last notice, sent at 1010, is 200 old, so the next count goes out.
  now += 200;
  transfer.changeRows("a", [](TransferFileProgress& r) { transfer::applyProgressToRow(r, 6); });
  EXPECT_EQ(notices.count(), 3) << "the interval is up";
}

// ---- incoming offers ---------------------------------------------------------

IncomingRequestState requestOf(QStringList names) {
  IncomingRequestState request;
  request.sessionId = "in";
  request.senderAlias = "Léa";
  int i = 0;
  for (const QString& name : names) {
    IncomingFileOffer offer;
    offer.fileId = QString::number(++i);
    offer.fileName = name;
    offer.size = 100 * i;
    offer.fileType = "other";
    request.files << offer;
  }
  return request;
}

// `setSelected` returns whether it changed something. Repeating a tick state or naming an unknown
// id returns false and sends no signal, which is why five calls lead to three selection signals.
TEST(IncomingOffers, TicksChangeOneRowAndTheCounts) {
  IncomingRequest request;
  QAbstractItemModelTester tester(request.offers(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  request.show(requestOf({"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(request.fileCount(), 3);
  EXPECT_EQ(request.selectedCount(), 3);
  // The spies are created after `show`, so that filling the list is not counted among the changes.
  QSignalSpy changed(request.offers(), &QAbstractItemModel::dataChanged);
  QSignalSpy selection(&request, &IncomingRequest::selectionChanged);

  EXPECT_TRUE(request.setSelected("2", false));
  ASSERT_EQ(changed.count(), 1);
  // Id "2" is the second offer, so row 1.
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
  EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{IncomingOffersModel::SelectedRole});
  EXPECT_EQ(request.selectedCount(), 2);
  EXPECT_FALSE(request.setSelected("2", false)) << "already unticked";
  EXPECT_FALSE(request.setSelected("nope", false));
  for (const char* id : {"1", "3"}) request.setSelected(id, false);
  EXPECT_FALSE(request.anySelected());
  EXPECT_EQ(selection.count(), 3);
  // The tick is written to the record too, so code reading the record sees the same choice as the
  // views.
  EXPECT_FALSE(request.record()->files[1].selected);
}

// The views read the offers; only the store's operation ticks them.
TEST(IncomingOffers, TheModelIsReadOnly) {
  IncomingRequest request;
  request.show(requestOf({"a.txt"}));
  const QModelIndex at = request.offers()->index(0);
  EXPECT_FALSE(request.offers()->flags(at) & Qt::ItemIsEditable);
  // A write through the model has to be refused outright and leave the record as it was, not
  // merely be hidden by the missing editable flag.
  EXPECT_FALSE(request.offers()->setData(at, false, IncomingOffersModel::SelectedRole));
  EXPECT_TRUE(request.record()->files[0].selected);
}

// ---- lists synchronised row by row ---------------------------------------------

PeerDevice device(const char* fingerprint, const char* alias, const char* host = "10.0.0.1") {
  PeerDevice d;
  d.fingerprint = fingerprint;
  d.alias = alias;
  d.channels = {{host, 3333, ProtocolMode::http, "untested"}};
  return d;
}

// `setDevices` compares the new reading with the rows it holds and turns the difference into
// removals, moves, insertions and changes. A reset would make the views rebuild everything, so the
// test demands that none happens.
TEST(DeviceList, ReadingsBecomeRowOperations) {
  DeviceListModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  QSignalSpy count(&model, &RecordListModel::countChanged);

  model.setDevices({device("A", "a"), device("B", "b"), device("C", "c")});
  EXPECT_EQ(inserted.count(), 1) << "new rows side by side come as one insertion";
  // B renamed, D new, A gone, C ahead of B.
  model.setDevices({device("C", "c"), device("B", "Bee"), device("D", "d", "10.0.0.44")});
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(moved.count(), 1);
  EXPECT_EQ(inserted.count(), 2);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_TRUE(changed[0][2].value<QList<int>>().contains(DeviceListModel::AliasRole));
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(model.records(), (QList<PeerDevice>{device("C", "c"), device("B", "Bee"),
                                                device("D", "d", "10.0.0.44")}));
  EXPECT_EQ(model.index(2).data(DeviceListModel::VisualIdRole).toString(), "44");
  EXPECT_EQ(model.index(2).data(DeviceListModel::DeviceRole).value<PeerDevice>(),
            device("D", "d", "10.0.0.44"));
  // The same reading again changes nothing.
  const int before = int(changed.count() + inserted.count() + removed.count() + moved.count());
  model.setDevices(model.records());
  EXPECT_EQ(changed.count() + inserted.count() + removed.count() + moved.count(), before);
  model.setDevices({});
  EXPECT_EQ(model.count(), 0);
  // The second reading removed one row and added another, going from 3 rows to 3. The count is
  // therefore compared per reading and not announced for each row operation in between.
  EXPECT_EQ(count.count(), 2) << "0 to 3 rows, and back to none";
}

// A crowd met between two readings: each run of new devices is one insertion,
// wherever it falls, and the rows end as the reading has them.
TEST(DeviceList, ACrowdArrivesInRuns) {
  DeviceListModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) names.push_back("D" + std::to_string(i));
  QList<PeerDevice> first;
  for (int i = 0; i < 3000; i += 3) first.append(device(names[i].c_str(), "known"));
  model.setDevices(first);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
  QList<PeerDevice> all;
  for (int i = 0; i < 3000; ++i) all.append(device(names[i].c_str(), "known"));
  // Two new devices after each known one (the last known one is D2997).
  model.setDevices(all);
  EXPECT_EQ(inserted.count(), 1000);
  EXPECT_EQ(moved.count(), 0);
  EXPECT_EQ(model.records(), all);
  // Known ones reordered among new ones still end in the reading's order.
  QList<PeerDevice> shuffled = all;
  // The hardest case for the row operations: nearly every row changes place while a new one enters
  // at the front. Just the resulting order is checked here, not how many operations it took.
  std::reverse(shuffled.begin(), shuffled.end());
  shuffled.prepend(device("NEW", "new"));
  model.setDevices(shuffled);
  EXPECT_EQ(model.records(), shuffled);
}

// The model holds a test function, not the favourites themselves, so it cannot notice when they
// change. Whoever changes them has to call `refreshFavorites`, which then announces the rows whose
// flag is different.
TEST(DeviceList, TheFavouriteFlagFollowsTheFavourites) {
  DeviceListModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QStringList favourites;
  model.setFavoriteTest([&](const QString& fp) { return favourites.contains(fp, Qt::CaseInsensitive); });
  model.setDevices({device("A", "a"), device("B", "b")});
  EXPECT_FALSE(model.index(0).data(DeviceListModel::FavoriteRole).toBool());
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  // The lower-case "a" matches fingerprint "A" because the test function ignores case. Device B's
  // flag stays the same, so one signal is expected, not two.
  favourites << "a";
  model.refreshFavorites();
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{DeviceListModel::FavoriteRole});
  EXPECT_TRUE(model.index(0).data(DeviceListModel::FavoriteRole).toBool());
}

TEST(Lists, SelectionHistoryAppsAndLanguagesUnderTheTester) {
  SelectedItemsModel items;
  HistoryListModel history;
  InstalledAppsModel apps;
  LanguageListModel languages;
  InstalledAppsFilter filter;
  const auto fatal = QAbstractItemModelTester::FailureReportingMode::Fatal;
  // The testers are attached while the models are still empty and the filter has no source, so the
  // filling and the later `setApps` on the filter are watched too. Being declared after the
  // models, they are destroyed before them.
  QAbstractItemModelTester t1(&items, fatal), t2(&history, fatal), t3(&apps, fatal),
      t4(&languages, fatal), t5(&filter, fatal);

  auto item = [](const char* id) {
    SelectedSendItem i;
    i.id = id;
    i.fileName = QString(id) + ".txt";
    i.size = 2048;
    return i;
  };
  items.append({item("1"), item("2"), item("3")});
  // `removeItem` and `clear` hand back what they took out, so the caller can still deal with the
  // removed items. After "2" is gone, "3" moves up to row 1, and `clear` returns the remaining
  // two.
  EXPECT_EQ(items.removeItem("2").size(), 1);
  EXPECT_EQ(items.index(1).data(SelectedItemsModel::ItemIdRole).toString(), "3");
  EXPECT_EQ(items.index(1).data(SelectedItemsModel::SizeTextRole).toString(), "2 KB");
  EXPECT_EQ(items.clear().size(), 2);

  auto entry = [](const char* id) {
    ReceiveHistoryEntry e;
    e.id = id;
    e.fileName = id;
    return e;
  };
  QList<ReceiveHistoryEntry> list;
  for (int i = 0; i < 50; ++i) list << entry(qPrintable(QString::number(i)));
  history.setEntries(list);
  // Attached after the first 50 entries are in, so the counts below belong to the second
  // `setEntries` alone.
  QSignalSpy inserted(&history, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&history, &QAbstractItemModel::rowsRemoved);
  // A new entry in front, the oldest falls away: one insert, one removal.
  list.prepend(entry("new"));
  // Drops id "49". The list stays at 50 entries, and the 49 that remain in place must not be
  // touched by row signals.
  list.removeLast();
  history.setEntries(list);
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(history.records(), list);

  apps.setApps({MacAppItem{"GIMP", "org.gimp.GIMP", "2.10", "/a/gimp", ""},
                MacAppItem{"Text Editor", "org.gnome.TextEditor", "", "/a/te", ""}});
  filter.setApps(&apps);
  EXPECT_EQ(filter.count(), 2);
  // The spaces around the query are trimmed. The name "Text Editor" does not contain "gnome", so
  // the match comes from the application id.
  filter.setQuery("  gnome ");
  EXPECT_EQ(filter.count(), 1);
  // Row 0 of the filter is row 1 of the source model; an index belongs to one of the two models
  // and cannot be used on the other.
  EXPECT_EQ(filter.index(0, 0).data(InstalledAppsModel::NameRole).toString(), "Text Editor");
  EXPECT_EQ(apps.index(0).data(InstalledAppsModel::DetailLineRole).toString(), "org.gimp.GIMP • v2.10");
  // With an empty version the line is the id alone, without a dangling bullet or "v".
  EXPECT_EQ(apps.index(1).data(InstalledAppsModel::DetailLineRole).toString(), "org.gnome.TextEditor");

  // The labels depend on the strings, so these are set before the rows are read. The system choice
  // comes first, followed by eight languages, which makes index 8 the last row.
  languages.setStrings(Localization::stringsFor(AppLanguage::en));
  EXPECT_EQ(languages.count(), 9);
  EXPECT_EQ(languages.index(0).data(LanguageListModel::LanguageRole).value<AppLanguage>(),
            AppLanguage::system);
  EXPECT_EQ(languages.index(8).data(LanguageListModel::LabelRole).toString(), "Español");
}

}  // namespace
