// Whole transfers through the C interface only: one engine server receives,
// the same engine sends to it, and curl stands in for a foreign sender.
#include "capi_test_support.hpp"

#include <algorithm>
#include <openssl/sha.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>

#include <filesystem>
#include <fstream>
#include <deque>
#include <set>

using namespace capi_test;
namespace fs = std::filesystem;

namespace {

// How a Receiver answers an offer: all ids, a null pointer or an empty list. The sender sees these
// as status 200, 403 and 204.
enum class Policy { AcceptAll, Decline, AcceptNone };

// A file that can't be opened reads as an empty string, not as an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Repeatable bytes from 0 to 250. With seed 7 they begin 7, 138, 18 (269 - 251). The pattern
// repeats after 251 bytes, a prime, so it does not line up with power-of-two blocks and a lost
// block shows up in the comparison.
std::string make_content(std::size_t size, int seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed) % 251);
  return out;
}

// Lower-case hex, high half of the byte first: 0x3f gives "3", then "f".
std::string sha256_hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// The receiving side as the application drives it: answers every offer by
// its policy and saves every accepted file into its folder under the file's
// name. Never destroyed, so late events always find it.
struct Receiver {
  Policy policy = Policy::AcceptAll;
  fs::path dir;
  nlohmann::json identity;
  // Holds each event the callback got, for the tests to wait on and search.
  Recorder events;
  // Read by the event callback on an engine thread; the first event follows
  // the write only through the sender's connection.
  std::atomic<std::int64_t> handle{-1};
  // Stays 0 if the start fails; otherwise the port the system picked, as the server reports it.
  int port = 0;

  // Whether the file answers mark where the save folder ends, as the
  // application's do.
  bool marked = false;

  // Gives back a running receiver. Identity, policy and folder are set before the server starts,
  // because the callback reads them on engine threads without a lock. A failed start is noted as a
  // test failure, and the handle and port then stay at -1 and 0.
  static Receiver& start(Policy policy, bool https, const nlohmann::json& extra = {},
                         std::optional<fs::path> dir = std::nullopt, bool marked = false) {
    // A deque keeps its elements in place as it grows, which the engine's context pointers depend
    // on; it also takes a type that can't be moved, as the atomic member makes this one. The deque
    // is leaked on purpose, so no destructor runs at exit.
    static auto* receivers = new std::deque<Receiver>();
    static std::mutex mutex;
    Receiver* self;
    {
      // The lock covers the growth of the deque alone; after that the new element belongs to this
      // call.
      std::lock_guard lock(mutex);
      self = &receivers->emplace_back();
    }
    self->policy = policy;
    self->marked = marked;
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array. It is left
    // unused when the caller names a folder.
    char name[] = "/tmp/zelvo-receive-XXXXXX";
    self->dir = dir ? *dir : fs::path(mkdtemp(name));
    self->identity = take(zelvo_generate_security_context());
    nlohmann::json config = server_config({{"alias", "Receiver"},
                                           {"fingerprint", self->identity["fingerprint"]}});
    // The server speaks TLS only when it has both parts; without them the fingerprint is still
    // announced, but nothing proves it.
    if (https) {
      config["certificate"] = self->identity["certificate"];
      config["privateKey"] = self->identity["privateKey"];
    }
    // The default `{}` makes a null value, and update() throws on null. Members of `extra` replace
    // those set above.
    if (!extra.is_null()) config.update(extra);
    auto started = take(zelvo_start_server(config.dump().c_str(), &Receiver::callback, self));
    EXPECT_TRUE(started.contains("handle")) << started;
    // An error answer has no handle, so the default applies.
    self->handle = started.value("handle", -1);
    self->port = started.value("port", 0);
    return *self;
  }

  // Deletes the save folder as well, so whatever was received has to be checked before this call.
  void stop() {
    zelvo_stop_server(handle);
    fs::remove_all(dir);
  }

  static void callback(const char* json, void* ctx) {
    auto* self = static_cast<Receiver*>(ctx);
    // Recorded before it is answered: a test that sees "prepareUpload" here can't conclude that
    // the answer has been given yet.
    Recorder::callback(json, &self->events);
    auto event = nlohmann::json::parse(json);
    // Not all events belong to a session; those without one give an empty string, which the
    // branches below do not use.
    const std::string session = event.value("sessionId", "");
    if (event["type"] == "prepareUpload") {
      // A null pointer declines the whole offer, while "[]" accepts the offer but none of its
      // files. The sender can tell the two apart.
      if (self->policy == Policy::Decline) {
        zelvo_respond_prepare_upload(self->handle, session.c_str(), nullptr);
      } else if (self->policy == Policy::AcceptNone) {
        zelvo_respond_prepare_upload(self->handle, session.c_str(), "[]");
      } else {
        // The keys of `files` are the file ids, so this list accepts everything that was offered.
        nlohmann::json ids = nlohmann::json::array();
        for (auto& [id, file] : event["files"].items()) ids.push_back(id);
        zelvo_respond_prepare_upload(self->handle, session.c_str(), ids.dump().c_str());
      }
    } else if (event["type"] == "fileUpload") {
      const std::string name = event["file"]["fileName"];
      // The "/./" marks the end of the save folder. For the folder /tmp/s and the name album/y.txt
      // the answer is /tmp/s/./album/y.txt when marked, and /tmp/s/album/y.txt when not.
      const std::string path =
          self->marked ? self->dir.string() + "/./" + name : (self->dir / name).string();
      zelvo_respond_file_upload(self->handle, session.c_str(),
                                std::string(event["fileId"]).c_str(), path.c_str());
    }
  }
};

// The part that all requests to a peer share: the sender's own key and certificate, and where the
// receiver listens. Callers add the members of the particular call. Without a pin,
// `expectedFingerprint` is left out altogether.
nlohmann::json target(const nlohmann::json& me, const Receiver& receiver, bool https,
                      bool pin_receiver) {
  nlohmann::json t = {{"privateKey", me["privateKey"]},
                      {"cert", me["certificate"]},
                      {"protocol", https ? "HTTPS" : "HTTP"},
                      {"ip", "127.0.0.1"},
                      {"port", receiver.port}};
  if (pin_receiver) t["expectedFingerprint"] = receiver.identity["fingerprint"];
  return t;
}

// The claim about the sender. Its `token` turns up as `fingerprint` in the receiver's event, and
// the missing deviceModel as null.
nlohmann::json sender_info(const nlohmann::json& me) {
  return {{"alias", "Sender"}, {"version", "2.1"}, {"deviceType", "DESKTOP"},
          {"token", me["fingerprint"]}, {"port", 53317}, {"protocol", "HTTPS"}};
}

// Collects the progress of one upload. It lives on the test's stack, so it relies on the call
// making no callback after it has returned. The mutex is there because the callback need not run
// on the test's thread.
struct Progress {
  std::mutex mutex;
  std::vector<nlohmann::json> events;
  static void callback(const char* json, void* ctx) {
    auto* self = static_cast<Progress*>(ctx);
    std::lock_guard lock(self->mutex);
    self->events.push_back(nlohmann::json::parse(json));
  }
};

TEST(Transfer, SendsFilesAndATextByteIdenticalOverHttpAndPinnedTls) {
  // Each round has a receiver, an identity and a source folder of its own; the pin is used in the
  // TLS round, where there is a certificate to compare.
  for (const bool https : {false, true}) {
    auto& receiver = Receiver::start(Policy::AcceptAll, https);
    auto me = take(zelvo_generate_security_context());
    char name[] = "/tmp/zelvo-send-XXXXXX";
    const fs::path src = mkdtemp(name);
    // The three sizes stand for different paths: nothing to stream, one small piece, and 3 MiB
    // (3145728 bytes) that won't fit one piece.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty.bin", ""}, {"small.txt", "hello"}, {"large.bin", make_content(3 << 20, 7)}};
    nlohmann::json offer = nlohmann::json::object();
    // The ids f0, f1 and f2 carry the index into `files`; further down substr(1) gets it back, so
    // "f2" leads to large.bin.
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::ofstream(src / files[i].first, std::ios::binary) << files[i].second;
      offer["f" + std::to_string(i)] = {{"id", "f" + std::to_string(i)},
                                        {"fileName", files[i].first},
                                        {"size", files[i].second.size()},
                                        {"fileType", "application/octet-stream"},
                                        {"sha256", sha256_hex(files[i].second)}};
    }
    // The check mark takes three bytes, so size() is 16 for 14 characters. The protocol counts
    // bytes.
    const std::string text = "A short text \xE2\x9C\x93";
    offer["t"] = {{"id", "t"}, {"fileName", "note.txt"}, {"size", text.size()},
                  {"fileType", "text"}, {"preview", text}};

    auto request = target(me, receiver, https, https);
    request["info"] = sender_info(me);
    request["files"] = offer;
    request["timeoutMs"] = 30000;
    // Kept as raw text for the order check below, since the parsed value sorts its members.
    const std::string prepared_text =
        take_text(zelvo_send_prepare_upload(request.dump().c_str(), -1));
    auto prepared = nlohmann::json::parse(prepared_text);
    ASSERT_EQ(prepared["statusCode"], 200) << prepared_text;
    EXPECT_LT(prepared_text.find("\"files\""), prepared_text.find("\"sessionId\""));
    ASSERT_EQ(prepared["files"].size(), 4u);

    auto prepare_event = receiver.events.wait_for_type("prepareUpload");
    ASSERT_TRUE(prepare_event);
    // The certificate's fingerprint over TLS; over plain HTTP there is no
    // certificate, and the claim (in `fingerprint`) is no proof.
    EXPECT_EQ((*prepare_event)["senderFingerprint"].dump(),
              https ? me["fingerprint"].dump() : std::string("null"));
    EXPECT_EQ((*prepare_event)["fingerprint"].dump(), me["fingerprint"].dump());
    EXPECT_TRUE((*prepare_event)["deviceModel"].is_null());

    // A separate token for each file: the upload must name the session, the file and the token
    // that was handed out for it.
    for (auto& [id, token] : prepared["files"].items()) {
      auto upload = target(me, receiver, https, https);
      upload["sessionId"] = prepared["sessionId"];
      upload["fileId"] = id;
      upload["token"] = token;
      Progress progress;
      if (id == "t") {
        // A text has no file behind it: its bytes go into the request as an array of numbers in
        // place of `path`.
        upload["textBytes"] = std::vector<std::uint8_t>(text.begin(), text.end());
        upload["contentLength"] = text.size();
      } else {
        const auto& file = files[std::stoi(id.substr(1))];
        upload["path"] = (src / file.first).string();
        upload["contentLength"] = file.second.size();
      }
      auto result = take(zelvo_send_upload_file(upload.dump().c_str(), -1, &Progress::callback,
                                                &progress));
      EXPECT_EQ(result, nlohmann::json({{"ok", true}})) << id;
      std::lock_guard lock(progress.mutex);
      // An empty file is an empty stream: no chunk, so no progress.
      if (upload["contentLength"] == 0 && id != "t") {
        EXPECT_TRUE(progress.events.empty());
        continue;
      }
      ASSERT_FALSE(progress.events.empty()) << id;
      EXPECT_EQ(progress.events.front()["type"], "uploadProgress");
      // The count is a running total, so the last one must be the full length.
      EXPECT_EQ(progress.events.back()["sent"], upload["contentLength"]) << id;
      // The text is already in memory and goes out as one chunk, hence a single report.
      if (id == "t") EXPECT_EQ(progress.events.size(), 1u);
    }
    // The files are read only after the session has ended; by then all four must be complete.
    ASSERT_TRUE(receiver.events.wait_for_type("sessionEnd"));
    EXPECT_EQ((*receiver.events.wait_for_type("sessionEnd"))["reason"], "finished");
    for (const auto& [file_name, content] : files) {
      EXPECT_EQ(read_file(receiver.dir / file_name), content) << file_name;
    }
    EXPECT_EQ(read_file(receiver.dir / "note.txt"), text);
    // Each file's events come in order: its upload request, its progress (a
    // file with bytes has some, the last at its size), then its result.
    for (const auto& entry : prepared["files"].items()) {
      const std::string id = entry.key();
      SCOPED_TRACE(id);
      // The result is the last event of a file. Waiting for it first makes the snapshot of events
      // below complete for this id.
      ASSERT_TRUE(receiver.events.wait_for([&](const auto& e) {
        return e["type"] == "receiveFileResult" && e["fileId"] == id;
      }));
      std::vector<std::string> kinds;
      std::uint64_t last_bytes = 0;
      for (const auto& e : receiver.events.events()) {
        // Events of the session as a whole carry no fileId and drop out here, as do those of the
        // other files.
        if (e.value("fileId", "") != id) continue;
        kinds.push_back(e["type"]);
        if (e["type"] == "receiveProgress") last_bytes = e["bytes"];
      }
      ASSERT_GE(kinds.size(), 2u);
      EXPECT_EQ(kinds.front(), "fileUpload");
      EXPECT_EQ(kinds.back(), "receiveFileResult");
      const auto progress_events = static_cast<std::size_t>(
          std::count(kinds.begin(), kinds.end(), "receiveProgress"));
      // The 2 are the upload request and the result. With three progress events there must be five
      // kinds in all, so nothing else may turn up in between.
      EXPECT_EQ(progress_events + 2, kinds.size());
      const std::uint64_t size =
          id == "t" ? text.size() : files[std::stoi(id.substr(1))].second.size();
      if (size > 0) {
        EXPECT_GE(progress_events, 1u);
      } else {
        EXPECT_EQ(progress_events, 0u);
      }
      // The small files' one count is their size.
      if (size > 0 && size < 1024) EXPECT_EQ(last_bytes, size);
    }
    receiver.stop();
    fs::remove_all(src);
  }
}

TEST(Transfer, RefusalsGiveTheirResultEnvelopes) {
  auto me = take(zelvo_generate_security_context());
  // One offer serves all the refusals; no file is ever uploaded in this test, so there is none on
  // disk.
  const nlohmann::json offer = {
      {"a", {{"id", "a"}, {"fileName", "a.txt"}, {"size", 1}, {"fileType", "text/plain"}}}};
  auto prepare = [&](Receiver& receiver, bool https, bool pin) {
    auto request = target(me, receiver, https, pin);
    request["info"] = sender_info(me);
    request["files"] = offer;
    request["timeoutMs"] = 10000;
    return take(zelvo_send_prepare_upload(request.dump().c_str(), -1));
  };

  auto& declining = Receiver::start(Policy::Decline, false);
  auto declined = prepare(declining, false, false);
  // A refusal is an answer: the status is set, and the peer counts neither as unreachable nor as
  // cancelled.
  EXPECT_EQ(declined["statusCode"], 403) << declined;
  EXPECT_EQ(declined["unreachable"], false);
  EXPECT_EQ(declined["cancelled"], false);

  auto& empty = Receiver::start(Policy::AcceptNone, false);
  // Nothing wanted is not an error: there is a status but no `error` member, and no session was
  // opened.
  EXPECT_EQ(prepare(empty, false, false),
            nlohmann::json({{"files", nullptr}, {"sessionId", nullptr}, {"statusCode", 204}}));

  // The request gives no PIN, so the receiver asks for one before its application could accept.
  auto& guarded = Receiver::start(Policy::AcceptAll, false, {{"pin", "1234"}});
  auto pin_required = prepare(guarded, false, false);
  EXPECT_EQ(pin_required["statusCode"], 401) << pin_required;
  // The text is made of the status, a semicolon and the peer's message, written as an optional
  // value.
  EXPECT_EQ(pin_required["error"], "401;Some(\"PIN required\")");

  // A pinned fingerprint that is not the receiver's: refused before any request.
  auto& tls = Receiver::start(Policy::AcceptAll, true);
  auto request = target(me, tls, true, false);
  // Set by hand in place of the pin that target() would add, so that the TLS connection meets a
  // certificate it must turn down.
  request["expectedFingerprint"] = std::string(64, 'A');
  request["info"] = sender_info(me);
  request["files"] = offer;
  auto mismatch = take(zelvo_send_prepare_upload(request.dump().c_str(), -1));
  // Nothing was asked over HTTP, so there is no status, and the peer counts as unreachable.
  EXPECT_EQ(mismatch["unreachable"], true) << mismatch;
  EXPECT_EQ(mismatch["statusCode"], nullptr);

  // A token cancelled beforehand: no connection at all.
  const auto token = zelvo_create_cancel_token();
  zelvo_cancel_token(token);
  auto plain = target(me, declining, false, false);
  plain["info"] = sender_info(me);
  plain["files"] = offer;
  EXPECT_EQ(take(zelvo_send_prepare_upload(plain.dump().c_str(), token)),
            nlohmann::json({{"cancelled", true},
                            {"error", "Upload cancelled"},
                            {"statusCode", nullptr},
                            {"unreachable", false}}));
  EXPECT_EQ(take(zelvo_send_prepare_upload("", -1))["error"].get<std::string>().rfind(
                "Invalid request: ", 0),
            0u);
  // Stopped at the end and not one by one, since the declining receiver is needed a second time
  // above.
  for (Receiver* r : {&declining, &empty, &guarded, &tls}) r->stop();
}

TEST(Transfer, CancelMidUploadAndSendCancelEndTheReceiversSession) {
  auto& receiver = Receiver::start(Policy::AcceptAll, false);
  auto me = take(zelvo_generate_security_context());
  char name[] = "/tmp/zelvo-send-XXXXXX";
  const fs::path src = mkdtemp(name);
  // A FIFO that is never closed keeps the upload going until the cancel; the
  // writer then meets a closed pipe, which must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  const fs::path fifo = src / "endless";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until somebody reads from it, so this thread starts to write
  // when the upload opens its source. It has at most 4 MiB (64 times 64 KiB) for a file announced
  // as 1 GiB, so the upload can't complete. The pause keeps the pipe open beyond the cancel, which
  // would otherwise compete with an end of file.
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    const std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 64 && out; ++i) out << chunk << std::flush;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  });
  // "other" is never uploaded. It keeps the session unfinished after "big" has failed, so the
  // cancel at the end still finds it.
  nlohmann::json offer = {
      {"big", {{"id", "big"}, {"fileName", "big.bin"}, {"size", 1 << 30}, {"fileType", "bin"}}},
      {"other", {{"id", "other"}, {"fileName", "other.bin"}, {"size", 3}, {"fileType", "bin"}}}};
  auto request = target(me, receiver, false, false);
  request["info"] = sender_info(me);
  request["files"] = offer;
  auto prepared = take(zelvo_send_prepare_upload(request.dump().c_str(), -1));
  ASSERT_EQ(prepared["statusCode"], 200) << prepared;

  const auto token = zelvo_create_cancel_token();
  // The upload blocks this thread until it is over, so the cancel has to come from another one.
  // The half second gives the transfer time to get going.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    zelvo_cancel_token(token);
  });
  auto upload = target(me, receiver, false, false);
  upload["sessionId"] = prepared["sessionId"];
  upload["fileId"] = "big";
  upload["token"] = prepared["files"]["big"];
  upload["path"] = fifo.string();
  upload["contentLength"] = 1 << 30;
  // The sender's own cancel: `cancelled` is true, and no status is reported, although the peer was
  // reached.
  EXPECT_EQ(take(zelvo_send_upload_file(upload.dump().c_str(), token, nullptr, nullptr)),
            nlohmann::json({{"cancelled", true},
                            {"error", "Upload cancelled"},
                            {"statusCode", nullptr},
                            {"unreachable", false}}));
  canceller.join();
  // The writer gets past its open only because the upload has opened the pipe; without that, this
  // join would wait forever.
  writer.join();
  // The receiver learns of the cancel from the broken connection, so its result may come later
  // than the sender's.
  auto result = receiver.events.wait_for(
      [](const auto& e) { return e["type"] == "receiveFileResult" && e["fileId"] == "big"; });
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["success"], false);
  // The incomplete file must not be left under its final name.
  EXPECT_FALSE(fs::exists(receiver.dir / "big.bin"));

  // The sender tells the receiver to drop the session.
  auto cancel = target(me, receiver, false, false);
  // Cancels the whole session by its id, in contrast to the token, which ended a single call on
  // the sender's side.
  cancel["sessionId"] = prepared["sessionId"];
  EXPECT_EQ(take(zelvo_send_cancel(cancel.dump().c_str())), nlohmann::json({{"ok", true}}));
  auto end = receiver.events.wait_for_type("sessionEnd");
  ASSERT_TRUE(end);
  EXPECT_EQ((*end)["reason"], "cancelled");
  receiver.stop();
  fs::remove_all(src);
}

// The receiver's own cancel of a session whose upload is under way: the
// upload stops where it stands, the sender's call reports the cancel, the
// receiver's application hears of a failed file, and nothing is kept of it.
TEST(Transfer, TheReceiversCancelStopsTheUploadUnderWay) {
  auto& receiver = Receiver::start(Policy::AcceptAll, false);
  auto me = take(zelvo_generate_security_context());
  char name[] = "/tmp/zelvo-send-XXXXXX";
  const fs::path src = mkdtemp(name);
  // A source that never runs dry: the sender would stream on and on.
  std::signal(SIGPIPE, SIG_IGN);
  const fs::path fifo = src / "endless";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Runs until the upload closes its end of the pipe: the write then fails, the stream goes bad
  // and the loop ends. With SIGPIPE not ignored, that write would kill the process.
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    const std::string chunk(64 * 1024, 'x');
    while (out) out << chunk << std::flush;
  });
  nlohmann::json offer = {
      {"big", {{"id", "big"}, {"fileName", "big.bin"}, {"size", 1 << 30}, {"fileType", "bin"}}}};
  auto request = target(me, receiver, false, false);
  request["info"] = sender_info(me);
  request["files"] = offer;
  auto prepared = take(zelvo_send_prepare_upload(request.dump().c_str(), -1));
  ASSERT_EQ(prepared["statusCode"], 200) << prepared;
  const std::string session = prepared["sessionId"];

  auto upload = target(me, receiver, false, false);
  upload["sessionId"] = session;
  upload["fileId"] = "big";
  upload["token"] = prepared["files"]["big"];
  upload["path"] = fifo.string();
  upload["contentLength"] = 1 << 30;
  // The call returns only once the receiver has cancelled, which this thread has yet to do, so it
  // needs a thread of its own.
  auto sending = std::async(std::launch::async, [&] {
    return take(zelvo_send_upload_file(upload.dump().c_str(), -1, nullptr, nullptr));
  });
  // Without this wait the cancel could arrive before the first byte and would test a session that
  // has no upload running.
  ASSERT_TRUE(receiver.events.wait_for_type("receiveProgress")) << "the upload did not get going";
  zelvo_cancel_server_session(receiver.handle, session.c_str());

  // The counterpart of the sender's own cancel: `cancelled` is false here, and the receiver's
  // decision arrives as an ordinary 403 with its message.
  EXPECT_EQ(sending.get(), nlohmann::json({{"cancelled", false},
                                           {"error", "403;Some(\"Upload cancelled\")"},
                                           {"statusCode", 403},
                                           {"unreachable", false}}));
  writer.join();
  auto result = receiver.events.wait_for(
      [](const auto& e) { return e["type"] == "receiveFileResult" && e["fileId"] == "big"; });
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["success"], false);
  EXPECT_EQ((*result)["error"], "Upload cancelled");
  // Looks at the whole folder and not just at big.bin, so that a partial file under another name
  // would be found too.
  EXPECT_TRUE(fs::is_empty(receiver.dir)) << "something of the file was kept";
  receiver.stop();
  fs::remove_all(src);
}

// Whether this process holds `path` open, waiting a generous while for it.
bool wait_until_open_here(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
      std::error_code unreadable;
      // A descriptor can be closed between the listing and this read; the error then gives an
      // empty path, which does not match.
      if (fs::read_symlink(entry.path(), unreadable) == path) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A source that stops delivering (a pipe whose writer stalls, a hung network
// mount) holds neither the peer nor the caller: what it has given goes out at
// once, and a cancel ends the call at once, also while the source has not even
// been opened.
TEST(Transfer, ACancelEndsAnUploadWhoseSourceStalls) {
  std::signal(SIGPIPE, SIG_IGN);
  // In one round the source gives five bytes and falls silent; in the other it is a pipe that
  // nobody ever writes to.
  for (const bool writer_opens : {true, false}) {
    SCOPED_TRACE(writer_opens ? "the writer stalls" : "no writer ever comes");
    auto& receiver = Receiver::start(Policy::AcceptAll, false);
    auto me = take(zelvo_generate_security_context());
    char name[] = "/tmp/zelvo-stall-XXXXXX";
    const fs::path src = mkdtemp(name);
    const fs::path fifo = src / "stalled";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // 1000 bytes are announced and at most 5 will come, so only the cancel can end the upload.
    nlohmann::json offer = {
        {"s", {{"id", "s"}, {"fileName", "s.bin"}, {"size", 1000}, {"fileType", "bin"}}}};
    auto request = target(me, receiver, false, false);
    request["info"] = sender_info(me);
    request["files"] = offer;
    auto prepared = take(zelvo_send_prepare_upload(request.dump().c_str(), -1));
    ASSERT_EQ(prepared["statusCode"], 200) << prepared;

    const auto token = zelvo_create_cancel_token();
    auto upload = target(me, receiver, false, false);
    upload["sessionId"] = prepared["sessionId"];
    upload["fileId"] = "s";
    upload["token"] = prepared["files"]["s"];
    upload["path"] = fifo.string();
    upload["contentLength"] = 1000;
    // The request text is moved into the task and the token copied, so the task refers to nothing
    // on this stack.
    auto call = std::async(std::launch::async, [text = upload.dump(), token] {
      return take(zelvo_send_upload_file(text.c_str(), token, nullptr, nullptr));
    });
    // The writer's end stays open, and silent, until the end of the test.
    int writer = -1;
    if (writer_opens) {
      // Blocks until the engine has opened the pipe for reading, so no further wait is needed
      // before the write.
      writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(writer, 0);
      ASSERT_EQ(::write(writer, "hello", 5), 5);
      // Exactly 5 bytes must be reported while the source is silent: they may not be held back
      // until a buffer is full.
      const auto arrived = receiver.events.wait_for(
          [](const auto& e) { return e["type"] == "receiveProgress" && e["bytes"] == 5; });
      EXPECT_TRUE(arrived) << "the bytes the source gave did not reach the peer";
    } else {
      // A plain open for reading would not return before a writer came, so seeing the descriptor
      // shows that the engine opened the pipe without waiting for one.
      EXPECT_TRUE(wait_until_open_here(fifo)) << "the upload never opened its source";
    }

    zelvo_cancel_token(token);
    // A bounded wait, because get() alone would hang the test if the cancel had no effect.
    const bool ended = call.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the call did not end after the cancel";
    if (!ended) {
      // Lets a call that waits for its source end, so the test can finish.
      if (writer < 0) writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    }
    // Closed before get(): a call still reading from the pipe then meets the end of the file and
    // returns.
    if (writer >= 0) ::close(writer);
    EXPECT_EQ(call.get(), nlohmann::json({{"cancelled", true},
                                          {"error", "Upload cancelled"},
                                          {"statusCode", nullptr},
                                          {"unreachable", false}}));
    // Freed after get(), when the upload no longer uses the token.
    zelvo_free_cancel_token(token);
    receiver.stop();
    fs::remove_all(src);
  }
}

// The save folder named at the start loses what receives cut short by an
// earlier run left in it; and a file answer that marks where the save folder
// ends never follows a link below it.
TEST(Transfer, TheSaveFolderIsClearedAtStartAndNoLinkBelowItIsFollowedNorAFileReplaced) {
  // `top` holds both the save folder and the place the link leads to, so a file that went through
  // the link would be found in `elsewhere`.
  char name[] = "/tmp/zelvo-save-XXXXXX";
  const fs::path top = mkdtemp(name);
  const fs::path save = top / "Zelvo";
  const fs::path outside = top / "elsewhere";
  fs::create_directories(save / "album");
  fs::create_directories(outside);
  // The left-over sits in a subfolder, so clearing the top level alone would not remove it.
  const fs::path stale = save / "album" / ".zelvo-receiving-0123456789abcdef.part";
  std::ofstream(stale) << "cut short";
  fs::create_directory_symlink(outside, save / "linkdir");

  // The folder is given twice: in the configuration, where the engine learns what to clear, and as
  // the receiver's own `dir`, for building the marked answers.
  auto& receiver =
      Receiver::start(Policy::AcceptAll, false, {{"saveDirectory", save.string()}}, save, true);
  // The start may return before the clearing is done, so the test looks repeatedly, for up to 20
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::exists(stale) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(fs::exists(stale));

  const std::string base = "http://127.0.0.1:" + std::to_string(receiver.port) + "/api/trevalin/v2/";
  // The names carry a folder part: one goes through the link, one into a real folder, and one
  // meets a file that is already there.
  const nlohmann::json body = {
      {"info",
       {{"alias", "curl"},
        {"version", "2.1"},
        {"fingerprint", "CURL"},
        {"port", 1},
        {"protocol", "http"}}},
      {"files",
       {{"l", {{"id", "l"}, {"fileName", "linkdir/x.txt"}, {"size", 3}, {"fileType", "txt"}}},
        {"a", {{"id", "a"}, {"fileName", "album/y.txt"}, {"size", 3}, {"fileType", "txt"}}},
        {"t", {{"id", "t"}, {"fileName", "album/taken.txt"}, {"size", 3}, {"fileType", "txt"}}}}}};
  // Something else has that name: it stays, and the file goes beside it.
  std::ofstream(save / "album" / "taken.txt") << "theirs";
  auto prepared = nlohmann::json::parse(
      run("curl -s -X POST -H 'Content-Type: application/json' --data " +
          shell_quote(body.dump()) + " " + base + "prepare-upload")
          .output);
  ASSERT_TRUE(prepared.contains("sessionId")) << prepared;
  std::ofstream(top / "source.txt") << "abc";
  // The refused file goes first, so the two after it also show that one failure does not end the
  // session. curl's output is dropped; the receiver's events decide.
  for (const std::string id : {"l", "a", "t"}) {
    const std::string url = base + "upload?sessionId=" + std::string(prepared["sessionId"]) +
                            "&fileId=" + id + "&token=" + std::string(prepared["files"][id]);
    run("curl -s -o /dev/null --data-binary @" + (top / "source.txt").string() + " " +
        shell_quote(url));
  }
  auto refused = receiver.events.wait_for(
      [](const auto& e) { return e["type"] == "receiveFileResult" && e["fileId"] == "l"; });
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["success"], false);
  // The answer held "/./", but the message shows the path without the mark. The ending is the
  // system's text for ELOOP.
  EXPECT_EQ((*refused)["error"], "Failed to create " + (save / "linkdir" / "x.txt").string() +
                                     ": Too many levels of symbolic links");
  auto stored = receiver.events.wait_for(
      [](const auto& e) { return e["type"] == "receiveFileResult" && e["fileId"] == "a"; });
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["success"], true);
  // The member appears only when the file got a different name from the one asked for, as for
  // "taken" below.
  EXPECT_FALSE(stored->contains("savedPath"));
  EXPECT_EQ(read_file(save / "album" / "y.txt"), "abc");
  auto beside = receiver.events.wait_for(
      [](const auto& e) { return e["type"] == "receiveFileResult" && e["fileId"] == "t"; });
  ASSERT_TRUE(beside);
  EXPECT_EQ((*beside)["success"], true);
  // The number goes before the extension, and the application hears of the new name in this way
  // alone.
  EXPECT_EQ((*beside)["savedPath"], (save / "album" / "taken (1).txt").string());
  EXPECT_EQ(read_file(save / "album" / "taken.txt"), "theirs");
  EXPECT_EQ(read_file(save / "album" / "taken (1).txt"), "abc");
  // Nothing at all may have come through the link, not even a temporary file.
  EXPECT_TRUE(fs::is_empty(outside));
  receiver.stop();
  // stop() removed the save folder, but `elsewhere` and source.txt are still in `top`.
  fs::remove_all(top);
}

TEST(Transfer, CurlSenderDrivenByTheApplicationsAnswers) {
  auto& receiver = Receiver::start(Policy::AcceptAll, false);
  const std::string content = make_content(200000, 3);
  char name[] = "/tmp/zelvo-curl-XXXXXX";
  const fs::path src = mkdtemp(name);
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // curl reads it.
  std::ofstream(src / "payload.bin", std::ios::binary) << content;
  const std::string base = "http://127.0.0.1:" + std::to_string(receiver.port) + "/api/trevalin/v2/";
  const nlohmann::json body = {
      {"info", {{"alias", "curl"}, {"version", "2.1"}, {"fingerprint", "CURL"}, {"port", 1},
                {"protocol", "http"}}},
      {"files", {{"p", {{"id", "p"}, {"fileName", "payload.bin"}, {"size", content.size()},
                        {"fileType", "bin"}, {"sha256", sha256_hex(content)}}}}}};
  auto prepared = nlohmann::json::parse(
      run("curl -s -X POST -H 'Content-Type: application/json' --data " +
          shell_quote(body.dump()) + " " + base + "prepare-upload")
          .output);
  ASSERT_TRUE(prepared.contains("sessionId")) << prepared;
  // A foreign sender puts the session, file and token into the query. The `&` signs are why the
  // address is quoted for the shell below.
  const std::string url = base + "upload?sessionId=" + std::string(prepared["sessionId"]) +
                          "&fileId=p&token=" + std::string(prepared["files"]["p"]);
  auto status = run("curl -s -o /dev/null -w '%{http_code}' --data-binary @" +
                    (src / "payload.bin").string() + " " + shell_quote(url));
  EXPECT_EQ(status.output, "200");
  auto result = receiver.events.wait_for_type("receiveFileResult");
  ASSERT_TRUE(result);
  // Compared as exact text: the member order counts, `error` is there as null, and there is no
  // savedPath because the name was free.
  EXPECT_EQ(result->dump(),
            R"({"type":"receiveFileResult","sessionId":")" + std::string(prepared["sessionId"]) +
                R"(","fileId":"p","success":true,"error":null})");
  EXPECT_TRUE(receiver.events.wait_for_type("receiveProgress"));
  EXPECT_EQ(read_file(receiver.dir / "payload.bin"), content);
  receiver.stop();
  fs::remove_all(src);
}

}  // namespace

namespace {

TEST(Transfer, CancelServerSessionDropsOnlyTheMatchingSession) {
  auto& receiver = Receiver::start(Policy::AcceptAll, false);
  const std::string url =
      "http://127.0.0.1:" + std::to_string(receiver.port) + "/api/trevalin/v2/prepare-upload";
  const nlohmann::json body = {
      {"info", {{"alias", "curl"}, {"version", "2.1"}, {"fingerprint", "CURL"}, {"port", 1},
                {"protocol", "http"}}},
      {"files", {{"x", {{"id", "x"}, {"fileName", "x.bin"}, {"size", 1}, {"fileType", "bin"}}}}}};
  // The -w option adds a space and the status after the body, so one string such as `{...} 200`
  // carries both.
  auto offer = [&] {
    return run("curl -s -w ' %{http_code}' -X POST --data " + shell_quote(body.dump()) + " " +
               url)
        .output;
  };
  const std::string first = offer();
  ASSERT_EQ(first.substr(first.size() - 3), "200") << first;
  // Cuts four characters, the space and the three digits, to leave the JSON body.
  const std::string session = nlohmann::json::parse(first.substr(0, first.size() - 4))["sessionId"];
  // One session at a time: the first is open although none of its files has been uploaded, so a
  // second offer gets 409.
  EXPECT_EQ(offer(), R"({"message":"Blocked by another session"} 409)");
  // An unknown id must leave the open session alone, which the repeated 409 shows.
  zelvo_cancel_server_session(receiver.handle, "another-session");
  EXPECT_EQ(offer(), R"({"message":"Blocked by another session"} 409)");
  zelvo_cancel_server_session(receiver.handle, session.c_str());
  // The slot is free as soon as the cancel has returned; the same offer is now accepted without
  // any wait.
  const std::string again = offer();
  EXPECT_EQ(again.substr(again.size() - 3), "200") << again;
  receiver.stop();
}

}  // namespace
