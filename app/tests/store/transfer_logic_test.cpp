// The transfer's rows and status in both directions, the records a send hands
// to the engine and the reading of its answers, incoming requests, and text
// items: tables of cases over the pure functions the store is built on.
#include "receiving/incoming_records.hpp"
#include "model/lenient_json.hpp"
#include "selection/selection_items.hpp"
#include "sending/send_records.hpp"
#include "store_testing.hpp"
#include "transfers/transfer_rows.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace zelvo;
using namespace zelvo::transfer;
using nlohmann::json;

namespace {

// Builds one row as a transfer holds it before or during its run. By default it is queued with
// nothing moved, so a test names only the state it departs from; the third argument is the bytes
// already moved, not the size.
TransferFileProgress row(const char* id, qint64 total, qint64 done = 0,
                         FileTransferStatus status = FileTransferStatus::queued) {
  TransferFileProgress r;
  r.fileId = id;
  r.fileName = QString(id) + ".bin";
  r.fileType = "other";
  r.totalBytes = total;
  r.transferredBytes = done;
  r.status = status;
  return r;
}

// The transfer is already under way, so a test can feed it progress or results at once. Rows keep
// the order given, and the tests below rely on that when they check files[0], files[1] and so on.
ActiveTransferState transferOf(QList<TransferFileProgress> rows) {
  ActiveTransferState t;
  t.sessionId = "s";
  t.status = SessionStatus::transferring;
  t.files = std::move(rows);
  return t;
}

// json::parse throws on malformed text, so a record that is not valid JSON ends the test with an
// exception instead of giving an empty object whose missing members might satisfy an
// EXPECT_FALSE(contains).
json parse(const QByteArray& text) { return json::parse(text.toStdString()); }

}  // namespace

// ---- progress and speed ------------------------------------------------------

TEST(TransferProgress, SpeedExampleAndTheFourHundredMillisecondRule) {
  // A file of 4,000,000 bytes; the sample was taken at t=1000 with 0 bytes.
  auto t = transferOf({row("a", 4'000'000)});
  // The sample is the time and byte total of the last speed measurement. applyProgress reads it
  // and moves it forward, so the same sample and the same transfer must pass through every step,
  // in order of time.
  SpeedSample sample{1000, 0};
  struct Step {
    qint64 at;
    qint64 bytes;
    qint64 expectedSpeed;
    qint64 expectedSampleAt;
  };
  // A speed is the bytes gained since the sample divided by the time since it: 1,000,000 bytes in
  // 500 ms gives 2,000,000 per second. Were the 399 ms step measured, 500,000 bytes would give
  // about 1,253,000, so the unchanged speed there shows that the limit holds.
  const Step steps[] = {
      {1100, 10'000, 0, 1000},           // 100 ms: bytes move, speed does not
      {1200, 20'000, 0, 1000},           // 200 ms: still no sample
      {1500, 1'000'000, 2'000'000, 1500},  // 500 ms and 1,000,000 more bytes
      {1899, 1'500'000, 2'000'000, 1500},  // 399 ms: no sample
      {1900, 1'800'000, 2'000'000, 1900},  // exactly 400 ms: 800,000 B in 0.4 s
  };
  for (const auto& step : steps) {
    applyProgress(t, "a", step.bytes, step.at, sample);
    EXPECT_EQ(t.files[0].transferredBytes, step.bytes) << step.at;
    EXPECT_EQ(sample.atMs, step.expectedSampleAt) << step.at;
    // The last step's speed is checked after the loop. It comes out the same as before, (1,800,000
    // - 1,000,000) / 0.4 s = 2,000,000, so it is the sample's move to 1900 that shows a new
    // measurement was made.
    if (step.at != 1900) EXPECT_EQ(t.speedBytesPerSec, step.expectedSpeed) << step.at;
  }
  EXPECT_EQ(t.speedBytesPerSec, 2'000'000);
  EXPECT_EQ(t.files[0].status, FileTransferStatus::transferring);
}

// A count from the engine may be too high, late or meant for a row that has already ended. A
// failed row still takes the new byte count but keeps its status, while a finished row keeps both,
// so its 100 does not fall back to 40.
TEST(TransferProgress, RowRules) {
  struct Case {
    const char* name;
    TransferFileProgress before;
    qint64 count;
    qint64 expectedBytes;
    FileTransferStatus expectedStatus;
  };
  const Case cases[] = {
      {"capped at the size", row("a", 4000), 5000, 4000, FileTransferStatus::transferring},
      {"queued starts", row("a", 100), 10, 10, FileTransferStatus::transferring},
      {"failed stays failed", row("a", 100, 5, FileTransferStatus::failed), 20, 20,
       FileTransferStatus::failed},
      {"a late count never lowers a finished row", row("a", 100, 100, FileTransferStatus::finished),
       40, 100, FileTransferStatus::finished},
  };
  for (const auto& c : cases) {
    // The second row is there to catch progress that lands on the wrong file: applyProgress finds
    // its row by id, and a row with another id must stay queued at 0 bytes.
    auto t = transferOf({c.before, row("other", 50)});
    // The progress comes 100 ms after this sample, below the 400 ms limit, so no speed measurement
    // takes part in these cases.
    SpeedSample sample{0, 0};
    applyProgress(t, "a", c.count, 100, sample);
    EXPECT_EQ(t.files[0].transferredBytes, c.expectedBytes) << c.name;
    EXPECT_EQ(t.files[0].status, c.expectedStatus) << c.name;
    EXPECT_EQ(t.files[1].transferredBytes, 0) << c.name;
    EXPECT_EQ(t.files[1].status, FileTransferStatus::queued) << c.name;
  }
}

// Row a is finished with a byte count of 0 yet counts with its full 1000, so the total is 1000 +
// 500 = 1500. Against the sample's 5000 that is a loss of 3500 bytes in one second, which is shown
// as speed 0.
TEST(TransferProgress, SpeedCountsFinishedRowsInFullAndNeverGoesNegative) {
  auto t = transferOf({row("a", 1000, 0, FileTransferStatus::finished), row("b", 1000)});
  SpeedSample sample{0, 5000};  // more than the transfer holds now
  applyProgress(t, "b", 500, 1000, sample);
  EXPECT_EQ(t.speedBytesPerSec, 0);
  // The sample takes the lower total even though the speed was held at 0. If it stayed at 5000,
  // later measurements would keep reading 0 until the transfer had passed that count.
  EXPECT_EQ(sample.bytes, 1500);
}

// ---- receive rows and final states ---------------------------------------------

TEST(ReceiveRows, FileResultsAndTheSessionEndTable) {
  // The end status comes from the reason first and the rows second: a cancel wins even over rows
  // that all finished, and otherwise a failed row turns the end into finishedWithErrors.
  struct Case {
    const char* name;
    QList<std::pair<const char*, bool>> results;  // file, success
    const char* reason;
    SessionStatus expected;
  };
  // The last case reports a result for file a alone, so row b is still queued when the session
  // ends. The expected status is nevertheless finished: a row without a result is not counted as
  // an error.
  const Case cases[] = {
      {"all finished", {{"a", true}, {"b", true}}, "finished", SessionStatus::finished},
      {"one failed", {{"a", true}, {"b", false}}, "finished", SessionStatus::finishedWithErrors},
      {"cancelled even when all finished", {{"a", true}, {"b", true}}, "cancelled",
       SessionStatus::cancelled},
      {"unknown reason counts as finished", {{"a", true}}, "other", SessionStatus::finished},
  };
  for (const auto& c : cases) {
    auto t = transferOf({row("a", 10), row("b", 20)});
    for (const auto& [file, ok] : c.results) {
      // A result carries either an error or a saved path, depending on its success; the text
      // argument stays empty because these are plain files.
      applyReceiveFileResult(t, file, ok, ok ? std::nullopt : std::optional<QString>("disk full"),
                             ok ? std::optional<QString>(QString("/save/") + file) : std::nullopt,
                             std::nullopt);
    }
    EXPECT_EQ(receiveEndStatus(t, c.reason), c.expected) << c.name;
  }
}

// A result settles a row even when no progress came before it: the finished file jumps from 0 to
// its full 10 bytes, while the failed one keeps the count it had and takes the error text.
TEST(ReceiveRows, ResultFieldsOfFileAndText) {
  auto t = transferOf({row("file", 10), row("text", 5), row("bad", 7)});
  // The row starts with a preview of the text, which the full text in the result must replace. A
  // received text has no saved path, so its content is what the row is left with.
  t.files[1].textContent = "preview";
  applyReceiveFileResult(t, "file", true, std::nullopt, QString("/save/file.bin"), std::nullopt);
  applyReceiveFileResult(t, "text", true, std::nullopt, std::nullopt, QString("hello"));
  applyReceiveFileResult(t, "bad", false, QString("No save target provided"), std::nullopt,
                         std::nullopt);
  EXPECT_EQ(t.files[0].status, FileTransferStatus::finished);
  EXPECT_EQ(t.files[0].transferredBytes, 10);
  EXPECT_EQ(t.files[0].savedPath, QString("/save/file.bin"));
  EXPECT_EQ(t.files[1].textContent, QString("hello"));
  EXPECT_EQ(t.files[1].savedPath, std::nullopt);
  EXPECT_EQ(t.files[2].status, FileTransferStatus::failed);
  EXPECT_EQ(t.files[2].error, QString("No save target provided"));
  EXPECT_EQ(t.files[2].transferredBytes, 0);
}

TEST(SendRows, AcceptedSkippedAndNothingToSend) {
  auto t = transferOf({row("a", 10), row("b", 20), row("c", 30)});
  // The set holds the ids the receiver accepted. Rows outside it become skipped, and the accepted
  // ones stay queued until their own upload begins.
  skipRowsNotAccepted(t, {"a", "c"});
  EXPECT_EQ(t.files[0].status, FileTransferStatus::queued);
  EXPECT_EQ(t.files[1].status, FileTransferStatus::skipped);
  EXPECT_EQ(t.files[2].status, FileTransferStatus::queued);
  EXPECT_EQ(t.transferredBytes(), 0);
  // finishAllRows does not look at the earlier status: b, skipped a moment ago, ends finished with
  // 20 of 20 bytes like the others. Calling it after a partial acceptance would therefore wipe out
  // the skipped marks.
  finishAllRows(t);
  for (const auto& r : t.files) {
    EXPECT_EQ(r.status, FileTransferStatus::finished);
    EXPECT_EQ(r.transferredBytes, r.totalBytes);
  }
}

// ---- the send's records ------------------------------------------------------------

TEST(SendRecords, RequestsCarryThePinOnlyForVerifiedPeers) {
  // The pin in this test's name is the expected certificate fingerprint, not the PIN a user types,
  // which PinTable covers. The first and third members of the identity are the ones that reach the
  // requests, as privateKey and cert.
  SecurityContext identity{"KEY", "PUB", "CERT", "OWNFP"};
  PeerDevice peer;
  peer.alias = "B";
  peer.fingerprint = "PEERFP";
  peer.channels = {{"127.0.0.1", 4444, ProtocolMode::http, "untested"}};
  for (const bool verified : {false, true}) {
    // The peer's fingerprint is set in both rounds, but it goes into a request only when the peer
    // is verified. For an unverified peer the member is left out altogether, not sent as null or
    // as an empty string.
    peer.verified = verified;
    const auto target = targetOf(peer);
    // The target is dereferenced below, so a missing one has to stop the test here.
    ASSERT_TRUE(target);
    SelectedSendItem item;
    item.id = "ID";
    item.size = 3;
    item.filePath = "/tmp/x";
    const auto prepare = parse(prepareUploadRequest(identity, *target, json::object(),
                                                    json::object(), std::nullopt));
    const auto upload = parse(uploadRequest(identity, *target, "S", item, "T"));
    const auto cancel = parse(cancelRequest(identity, *target, "S"));
    for (const auto* request : {&prepare, &upload, &cancel}) {
      EXPECT_EQ((*request)["protocol"], "HTTP");
      EXPECT_EQ((*request)["ip"], "127.0.0.1");
      EXPECT_EQ((*request)["port"], 4444);
      EXPECT_EQ((*request)["privateKey"], "KEY");
      EXPECT_EQ((*request)["cert"], "CERT");
      EXPECT_EQ(request->contains("expectedFingerprint"), verified);
      if (verified) EXPECT_EQ((*request)["expectedFingerprint"], "PEERFP");
    }
    // The request that asks the receiver carries a limit of 30000 ms, while an upload carries no
    // limit of its own. Adding one to the upload would put a bound on how long a file may take.
    EXPECT_EQ(prepare["timeoutMs"], 30000);
    EXPECT_FALSE(upload.contains("timeoutMs"));
  }
  // A device without a channel has no address to send to, so targetOf gives no target. Callers
  // have to check the result before they build a request from it.
  PeerDevice lonely;
  EXPECT_FALSE(targetOf(lonely));
}

// An empty PIN is treated like no PIN: the member is left out, so the receiver does not see an
// empty string as an attempt.
TEST(SendRecords, PinTable) {
  SecurityContext identity;
  PeerTarget target{"HTTPS", "h", 1, std::nullopt, "F"};
  struct Case {
    std::optional<QString> pin;
    bool sent;
  };
  const Case cases[] = {{std::nullopt, false}, {QString(""), false}, {QString("1234"), true}};
  for (const auto& c : cases) {
    const auto request = parse(
        prepareUploadRequest(identity, target, json::object(), json::object(), c.pin));
    EXPECT_EQ(request.contains("pin"), c.sent);
    if (c.sent) EXPECT_EQ(request["pin"], "1234");
  }
}

// An item is either a text, sent as bytes inside the request, or a file, sent as a path for the
// engine to read. The two members exclude each other, and which one appears follows from whether
// the item has textContent or filePath.
TEST(SendRecords, UploadContent) {
  SelectedSendItem text;
  text.id = "T";
  text.fileName = "héllo";
  // The size counts UTF-8 bytes, not characters: the five letters take six bytes because é is C3
  // A9. It becomes contentLength, so it has to match the length of textBytes.
  text.size = 6;
  text.fileType = "text";
  text.textContent = "héllo";
  SelectedSendItem file;
  file.id = "F";
  file.fileName = "a.txt";
  file.size = 10;
  file.fileType = "text";
  file.filePath = "/x/a.txt";
  file.modifiedIso = "2025-01-31T08:15:30.250Z";

  PeerTarget target{"HTTP", "h", 1, std::nullopt, "F"};
  const auto textUpload = parse(uploadRequest({}, target, "S", text, "tok"));
  EXPECT_EQ(textUpload["textBytes"], json::array({0x68, 0xC3, 0xA9, 0x6C, 0x6C, 0x6F}));
  EXPECT_FALSE(textUpload.contains("path"));
  EXPECT_EQ(textUpload["contentLength"], 6);
  const auto fileUpload = parse(uploadRequest({}, target, "S", file, "tok"));
  EXPECT_EQ(fileUpload["path"], "/x/a.txt");
  EXPECT_FALSE(fileUpload.contains("textBytes"));
  EXPECT_EQ(fileUpload["token"], "tok");
  EXPECT_EQ(fileUpload["fileId"], "F");
  EXPECT_EQ(fileUpload["sessionId"], "S");
}

// The own fingerprint travels in the member named token, which is unrelated to the upload tokens
// of a session. The loops run all four combinations, so protocol is shown to follow the HTTPS
// setting and hasWebInterface the flag, each without influence from the other.
TEST(SendRecords, OwnInfo) {
  AppSettings settings;
  settings.alias = "Calm Otter";
  settings.port = 4000;
  for (const bool https : {false, true}) {
    for (const bool web : {false, true}) {
      settings.useHttps = https;
      const auto info = ownInfoRecord(settings, "FP", "Model", web);
      EXPECT_EQ(info["alias"], "Calm Otter");
      EXPECT_EQ(info["version"], "2.1");
      EXPECT_EQ(info["deviceType"], "DESKTOP");
      EXPECT_EQ(info["deviceModel"], "Model");
      EXPECT_EQ(info["token"], "FP");
      EXPECT_EQ(info["port"], 4000);
      EXPECT_EQ(info["protocol"], https ? "HTTPS" : "HTTP");
      EXPECT_EQ(info["hasWebInterface"], web);
    }
  }
}

TEST(SendRecords, PrepareAnswerTable) {
  using Kind = PrepareOutcome::Kind;
  // The discovery flag says whether an outcome may be reported at all. With it, an accepted or
  // empty answer is reported without an error and an unreachable peer with one; a 401, 403, 500 or
  // a cancel is not reported.
  struct Case {
    const char* name;
    const char* result;
    bool discovery;
    Kind kind;
    SessionStatus status;
    bool report;
    std::optional<QString> reportError;
  };
  // The 401 case needs the x delimiter because its text contains a closing parenthesis followed by
  // a quote, which would end a plain raw string early. Answers without a session id, including
  // text that is not JSON, read as nothingToSend and not as a failure.
  const Case cases[] = {
      {"401", R"x({"cancelled":false,"error":"401; Some(\"PIN\")","statusCode":401,"unreachable":false})x",
       true, Kind::pinRequired, SessionStatus::finishedWithErrors, false, std::nullopt},
      {"403", R"({"cancelled":false,"error":"403; None","statusCode":403,"unreachable":false})",
       true, Kind::ended, SessionStatus::declined, false, std::nullopt},
      {"500", R"({"cancelled":false,"error":"500; None","statusCode":500,"unreachable":false})",
       true, Kind::ended, SessionStatus::finishedWithErrors, false, std::nullopt},
      {"unreachable with discovery",
       R"({"cancelled":false,"error":"refused","statusCode":null,"unreachable":true})", true,
       Kind::ended, SessionStatus::finishedWithErrors, true, QString("refused")},
      {"unreachable without discovery",
       R"({"cancelled":false,"error":"refused","statusCode":null,"unreachable":true})", false,
       Kind::ended, SessionStatus::finishedWithErrors, false, std::nullopt},
      {"cancelled with discovery",
       R"({"cancelled":true,"error":"Upload cancelled","statusCode":null,"unreachable":false})",
       true, Kind::ended, SessionStatus::cancelled, false, std::nullopt},
      {"cancelled without discovery",
       R"({"cancelled":true,"error":"Upload cancelled","statusCode":null,"unreachable":false})",
       false, Kind::ended, SessionStatus::cancelled, false, std::nullopt},
      {"204", R"({"files":null,"sessionId":null,"statusCode":204})", true, Kind::nothingToSend,
       SessionStatus::finishedWithErrors, true, std::nullopt},
      {"no session id", R"({"files":{},"statusCode":200})", false, Kind::nothingToSend,
       SessionStatus::finishedWithErrors, false, std::nullopt},
      {"accepted", R"({"files":{"a":"ta","b":"tb"},"sessionId":"S","statusCode":200})", true,
       Kind::accepted, SessionStatus::finishedWithErrors, true, std::nullopt},
      {"not JSON", "garbage", false, Kind::nothingToSend, SessionStatus::finishedWithErrors,
       false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto outcome = readPrepareResult(c.result, c.discovery);
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    // The status has a meaning only for an outcome that ended the send, so the value given in the
    // other rows of the table is a filler that is not compared.
    if (c.kind == Kind::ended) EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(outcome.reportOutbound, c.report) << c.name;
    EXPECT_EQ(outcome.outboundError, c.reportError) << c.name;
  }
  // A token that is not a string is dropped on its own: c has the number 7, and a and b still come
  // through. An accepted answer may also hold no tokens at all.
  const auto accepted = readPrepareResult(
      R"({"files":{"a":"ta","b":"tb","c":7},"sessionId":"S","statusCode":200})", false);
  EXPECT_EQ(accepted.sessionId, "S");
  EXPECT_EQ(accepted.tokens.size(), 2);
  EXPECT_EQ(accepted.tokens.value("b"), "tb");
  EXPECT_TRUE(readPrepareResult(R"({"files":{},"sessionId":"S","statusCode":200})", false)
                  .tokens.isEmpty());
  // The declined flag lets a caller tell a refusal from other failed answers without reading the
  // status code again. The answer here has no unreachable member, and its absence does no harm.
  EXPECT_TRUE(readPrepareResult(R"({"cancelled":false,"error":"403; None","statusCode":403})",
                                false)
                  .declined);
}

TEST(SendRecords, UploadResultsProgressAndHashes) {
  EXPECT_TRUE(readUploadResult(R"({"ok":true})").ok);
  // A cancelled upload is not ok, but it is marked apart from a failure so the caller can give the
  // send a different end.
  const auto cancelled = readUploadResult(
      R"({"cancelled":true,"error":"Upload cancelled","statusCode":null,"unreachable":false})");
  EXPECT_FALSE(cancelled.ok);
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_EQ(cancelled.error, "Upload cancelled");

  struct Case {
    const char* event;
    bool read;
    qint64 sent;
  };
  // The second count is 2^64 - 1, which does not fit a signed 64-bit number. It is held at
  // INT64_MAX, since a plain conversion would turn it into -1. Events of another type, members of
  // the wrong type and a value that is not an object give no progress.
  const Case cases[] = {
      {R"({"type":"uploadProgress","fileId":"a","sent":5,"total":9})", true, 5},
      {R"({"type":"uploadProgress","fileId":"a","sent":18446744073709551615,"total":9})", true,
       INT64_MAX},
      {R"({"type":"hashProgress","bytes":5})", false, 0},
      {R"({"type":"uploadProgress","fileId":1,"sent":5})", false, 0},
      {R"({"type":"uploadProgress","fileId":"a","sent":"5"})", false, 0},
      {"[]", false, 0},
  };
  for (const auto& c : cases) {
    const auto progress = readUploadProgress(c.event);
    EXPECT_EQ(progress.has_value(), c.read) << c.event;
    if (progress) EXPECT_EQ(progress->sent, c.sent) << c.event;
  }
  EXPECT_EQ(hashOf(R"({"hash":"ab"})"), QString("ab"));
  // A failed or cancelled hash gives no value instead of an empty string, so it cannot be mistaken
  // for a checksum.
  EXPECT_EQ(hashOf(R"({"error":"Hashing has been cancelled"})"), std::nullopt);
}

// ---- incoming requests ----------------------------------------------------------

TEST(IncomingRequests, OffersDefaultsAndOrder) {
  // Files 3 and 4 leave members out to draw the defaults: the name file, the type other and the
  // size 0. The missing alias likewise becomes Unknown.
  const auto event = json::parse(R"({"type":"prepareUpload","sessionId":"S","ip":"10.0.0.2",
    "files":{"1":{"fileName":"b.txt","size":3,"fileType":"text"},
             "2":{"fileName":"A.txt","size":4,"fileType":"text","sha256":"h",
                  "metadata":{"modified":"2025-01-01T00:00:00.000Z"}},
             "3":{"fileName":"c.txt"},
             "4":{}}})");
  const auto request = readIncomingRequest(event);
  EXPECT_EQ(request.senderAlias, "Unknown");
  EXPECT_EQ(request.senderIp, "10.0.0.2");
  ASSERT_EQ(request.files.size(), 4);
  QStringList names;
  for (const auto& offer : request.files) names << offer.fileName;
  // Offers are sorted by name, not by the ids of the event, so file 2 comes first, and the
  // nameless file takes its place by its default name. The accepted ids follow this same order.
  EXPECT_EQ(names, QStringList({"A.txt", "b.txt", "c.txt", "file"}));
  EXPECT_EQ(request.files[0].sha256, QString("h"));
  EXPECT_EQ(request.files[0].modified, QString("2025-01-01T00:00:00.000Z"));
  EXPECT_EQ(request.files[3].fileType, "other");
  EXPECT_EQ(request.files[3].size, 0);
  for (const auto& offer : request.files) EXPECT_TRUE(offer.selected);
  EXPECT_EQ(acceptedIdsJson(request), R"(["2","1","3","4"])");

  // One malformed entry empties the whole list: file 1 alone would be read with defaults, but next
  // to the 7 it is dropped too. The accepted ids are then an empty JSON array, which is still
  // valid text for the engine.
  const auto broken = readIncomingRequest(json::parse(R"({"files":{"1":{},"2":7}})"));
  EXPECT_TRUE(broken.files.isEmpty());
  EXPECT_EQ(acceptedIdsJson(broken), "[]");
}

// What a peer calls itself, its device and its files reaches the sheets, the
// rows, the device cards and the history with its hidden characters made
// visible, as the stored files' names have them; markup stays text.
TEST(IncomingRequests, PeerNamesAreKeptAsTheyShow) {
  // The three hidden characters are a zero-width space, a right-to-left override and a Hangul
  // filler. Each becomes one underscore, so Bo, b and the two at the end give Bo_b__.
  const QString hidden = QString::fromUtf16(u"Bo\u200Bb\u202E\u3164");
  const QString visible = QStringLiteral("Bo_b__");
  const QString markup = QStringLiteral("<img src=\"http://127.0.0.1:9/x\"><b>Bob</b>");
  const auto text = [](const QString& value) { return value.toStdString(); };

  json event = {{"type", "prepareUpload"}, {"sessionId", "S"}, {"alias", text(hidden)},
                {"deviceModel", text(markup + hidden)},
                {"files", {{"1", {{"fileName", text(QStringLiteral("12:30 invoice") + hidden + ".pdf")}}},
                           {"2", {{"fileName", text(markup)}}}}}};
  const auto request = readIncomingRequest(event);
  EXPECT_EQ(request.senderAlias, visible);
  EXPECT_EQ(request.senderModel, markup + visible);
  // The offers are sorted by name, so they are looked up by file id here instead of by position.
  QMap<QString, QString> names;
  for (const auto& offer : request.files) names.insert(offer.fileId, offer.fileName);
  // A file's name shows as its file is stored.
  EXPECT_EQ(names.value("1"), QStringLiteral("12_30 invoice") + visible + ".pdf");
  // A file name loses its colons as well, while slashes, quotes and angle brackets stay. The
  // device model above keeps its colons, because the stricter rule applies to file names and not
  // to what a peer calls itself or its device.
  EXPECT_EQ(names.value("2"), QString(markup).replace(':', '_'));

  const json devices = json::array({{{"fingerprint", "F"}, {"alias", text(hidden)},
                                     {"deviceModel", text(hidden)}, {"channels", json::array()}}});
  const auto read = ZelvoStoreTesting::readDeviceList(QByteArray::fromStdString(devices.dump()));
  ASSERT_TRUE(read && read->size() == 1);
  EXPECT_EQ(read->first().alias, visible);
  EXPECT_EQ(read->first().deviceModel, visible);

  // Entries stored before are shown the same way.
  const json stored = {{"id", "i"},         {"fileName", text(hidden + ":")}, {"fileType", "other"},
                       {"size", 1},         {"senderAlias", text(hidden)},
                       {"timestampMs", 5}};
  // The replacement happens while the entry is read, so a history saved with hidden characters
  // needs no conversion. The colon at the end of the file name becomes an underscore here too.
  const auto entry = ReceiveHistoryEntry::fromJson(stored);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->fileName, visible + "_");
  EXPECT_EQ(entry->senderAlias, visible);
}

// In favorites mode the decision rests on senderFingerprint, the one the certificate proves,
// compared without regard to letter case. The fingerprint member is a mere claim: it neither
// admits a sender nor spoils a proven one, as the case with X beside abcdef shows.
TEST(IncomingRequests, QuickSaveTable) {
  FavoriteDevice favourite;
  favourite.fingerprint = "ABCDEF";
  const QList<FavoriteDevice> favourites{favourite};
  struct Case {
    const char* name;
    QuickSaveMode mode;
    const char* event;
    bool accepts;
  };
  const Case cases[] = {
      {"on, anyone", QuickSaveMode::on, R"({"fingerprint":"X","senderFingerprint":null})", true},
      {"off, a favourite", QuickSaveMode::off, R"({"fingerprint":"ABCDEF"})", false},
      // Over plain HTTP a fingerprint is only what the sender says, and every
      // announcement broadcasts the favourites' fingerprints: a claim proves
      // nothing, so such a sender is asked like anyone else.
      {"favorites, a claim over plain HTTP", QuickSaveMode::favorites,
       R"({"fingerprint":"ABCDEF","senderFingerprint":null})", false},
      {"favorites, a claim without any certificate member", QuickSaveMode::favorites,
       R"({"fingerprint":"abcdef"})", false},
      {"favorites, proven favourite in another letter case", QuickSaveMode::favorites,
       R"({"senderFingerprint":"abcdef"})", true},
      {"favorites, stranger", QuickSaveMode::favorites, R"({"fingerprint":"X"})", false},
      {"favorites, proven favourite", QuickSaveMode::favorites,
       R"({"fingerprint":"X","senderFingerprint":"abcdef"})", true},
      {"favorites, a claim the certificate contradicts", QuickSaveMode::favorites,
       R"({"fingerprint":"ABCDEF","senderFingerprint":"EVIL"})", false},
      {"favorites, no fingerprint at all", QuickSaveMode::favorites, R"({})", false},
  };
  for (const auto& c : cases) {
    // These events hold little more than fingerprints, down to an empty object, so reading a
    // request must cope with every other member missing.
    const auto request = readIncomingRequest(json::parse(c.event));
    EXPECT_EQ(quickSaveAccepts(c.mode, favourites, request), c.accepts) << c.name;
  }
}

// The engine's ip becomes host and the type member is dropped. Whole objects are compared, so an
// extra member in the record fails the test as surely as a missing one.
TEST(IncomingRequests, RegisteredDeviceRecord) {
  const auto full = parse(registeredDeviceJson(json::parse(
      R"({"type":"register","ip":"10.0.0.3","alias":"P","version":"2.2","deviceModel":"M",
          "deviceType":"MOBILE","fingerprint":"F","port":5000,"protocol":"HTTPS","download":true})")));
  EXPECT_EQ(full, json::parse(R"({"alias":"P","version":"2.2","fingerprint":"F","host":"10.0.0.3",
      "port":5000,"protocol":"HTTPS","download":true,"deviceModel":"M","deviceType":"MOBILE"})"));
  // A member of the wrong type falls back like a missing one: port x gives 3333. The optional
  // deviceModel and deviceType have no default and are left out, even where the event holds an
  // explicit null.
  const auto bare = parse(registeredDeviceJson(
      json::parse(R"({"type":"register","deviceModel":null,"port":"x"})")));
  EXPECT_EQ(bare, json::parse(R"({"alias":"Device","version":"2.1","fingerprint":"","host":"",
      "port":3333,"protocol":"HTTP","download":false})"));
}

// ---- text items -----------------------------------------------------------------

TEST(TextItems, NamesSizesAndBlankTexts) {
  const QString fortyTwo(42, QChar('x'));
  struct Case {
    const char* name;
    QString text;
    bool added;
    QString fileName;
    qint64 size;
  };
  // The e and its combining accent count as one character but take three bytes: ten bytes of plain
  // letters and spaces plus two for the accent make 12.
  const QString accented = QString::fromUtf8("cafe\u0301 au la");  // 10 characters, 12 bytes
  const QString emoji = QString::fromUtf8("\U0001F600");
  // The name is cut after 42 visible characters, while the size covers the whole trimmed text. In
  // the last case 41 letters and one emoji fit, and the size is 41 + 4 + 4 = 49 bytes. Counting
  // UTF-16 units instead would cut that emoji in half, as it takes two.
  const Case cases[] = {
      {"42 characters name themselves", fortyTwo, true, fortyTwo, 42},
      {"43 are cut to 42 and an ellipsis", fortyTwo + "y", true, fortyTwo + QChar(0x2026), 43},
      {"trimmed first", "  \n hi \t\n", true, "hi", 2},
      {"only blanks", " \n\t ", false, {}, 0},
      {"a combining accent counts once", accented, true, accented, 12},
      {"emoji count once", QString(41, QChar('a')) + emoji + emoji, true,
       QString(41, QChar('a')) + emoji + QChar(0x2026), 49},
  };
  for (const auto& c : cases) {
    const auto item = textItem(c.text);
    EXPECT_EQ(item.has_value(), c.added) << c.name;
    // Blank texts give no item, so there is nothing to dereference and the remaining checks are
    // passed over.
    if (!item) continue;
    EXPECT_EQ(item->fileName, c.fileName) << c.name;
    EXPECT_EQ(item->size, c.size) << c.name;
    EXPECT_EQ(item->fileType, "text");
    EXPECT_EQ(item->mimeType, "text/plain");
    EXPECT_EQ(item->filePath, std::nullopt);
    // The item keeps the complete text, line breaks inside it included; only the blanks around it
    // are gone. The shortened form is used for the name alone.
    EXPECT_EQ(item->textContent, c.text.trimmed());
    EXPECT_FALSE(item->isTemporaryCopy);
    EXPECT_EQ(item->id, item->id.toUpper());
  }
}
