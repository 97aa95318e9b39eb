// File uploads into an active session, against an in-process server with curl
// (and a raw socket for senders that stall or hang up) on loopback.

#include "server_receive_support.hpp"

#include <trevalin/crypto/hash.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <thread>

namespace {

using namespace receive_test;
using E = server::ServerEventV2;
using Status = server::SessionFileStatus;

// True once `condition` holds, checked every 10 ms for at most 10 s.
template <typename F>
bool until(F condition) {
  // A thousand rounds of 10 ms make up the 10 s. The time `condition` itself takes comes on top,
  // so it should be a quick check.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look after the last sleep, so that a condition which came true during it still
  // counts.
  return condition();
}

// Works only on answers with a JSON body: `parse` throws on an empty one and `at` throws when
// "message" is absent, so callers use it for refusals and not for a 200, whose body is empty.
std::string message_of(const CurlResult& result) {
  return nlohmann::json::parse(result.body).at("message").get<std::string>();
}

// Takes a session of two files from first upload to its end. The second file is still waiting
// while the first is checked, which keeps the session open for the repeat request in between.
TEST(Upload, StoresTheFileWithItsTimesAndEndsTheSession) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  Fixture files;
  const std::string content = "the first file";
  const auto source = files.write("one.txt", content);
  // The braces build a JSON object, not an array, because every inner pair starts with a string.
  // "one" carries a digest and a modification time; "empty" announces 0 bytes and neither of the
  // two.
  const auto session =
      open_session(server, json{{"one", file_record("one", "one.txt", content.size(),
                                                    sha256_hex(content), "2024-01-02T03:04:05Z")},
                                {"empty", file_record("empty", "empty.txt", 0)}});

  const auto saved = files.target("one.txt");
  const auto upload = upload_to(server, session, "one", source, saved);
  EXPECT_EQ(upload.http.status, 200);
  EXPECT_EQ(upload.http.body, "");
  // `done` holds two layers: the optional says whether a verdict arrived at all, and the value
  // inside says whether the file was stored. The outer one has to be asserted before it is
  // dereferenced.
  ASSERT_TRUE(upload.done.has_value());
  EXPECT_TRUE(*upload.done);
  EXPECT_EQ(read_file(saved), content);
  struct stat info {};
  ASSERT_EQ(::stat(saved.c_str(), &info), 0);
  // The announced 2024-01-02T03:04:05Z in seconds since the epoch: 1704153600 for midnight of that
  // day, plus 3 * 3600 + 4 * 60 + 5 = 11045. The file must carry the sender's time, not the time
  // of the upload.
  EXPECT_EQ(info.st_mtim.tv_sec, 1704164645);
  EXPECT_EQ(file_status(server, "one"), Status::Done);

  // Done files cannot be sent again.
  const auto repeat =
      curl(server.url(upload_path(session.id, "one", session.tokens.at("one"))), post_file(source));
  // The token is the right one and "empty" still keeps the session open, so what refuses this
  // request is the state of the file.
  EXPECT_EQ(repeat.status, 403);

  // A body of no bytes must still create its file. It is also the last file waiting, so storing it
  // ends the session as finished and frees the slot.
  const auto empty_source = files.write("empty.txt", "");
  const auto empty = upload_to(server, session, "empty", empty_source, files.target("empty.txt"));
  EXPECT_EQ(empty.http.status, 200);
  EXPECT_TRUE(fs::exists(files.target("empty.txt")));
  const auto end = expect_event<E::SessionEnd>(server);
  EXPECT_EQ(end.session_id, session.id);
  EXPECT_FALSE(end.cancelled);
  EXPECT_EQ(slot_state(server), Slot::Empty);
}

// Sends one bad request after another into the same open session. Each must be turned away without
// touching the file's state, or the valid upload at the end could not succeed.
TEST(Upload, RefusesRequestsThatDoNotBelongToTheSession) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  Fixture files;
  const auto source = files.write("a.txt", "abc");
  // The second file is never uploaded. It is there to supply a token that is valid in this session
  // but belongs to another file.
  const auto session = open_session(
      server, json{{"a", file_record("a", "a.txt", 3)}, {"b", file_record("b", "b.txt", 3)}});
  const auto& token = session.tokens.at("a");

  // One request and the answer it must get. `from` is the local address curl binds to, which is
  // the address the server sees as the sender's.
  struct Case {
    std::string name;
    std::string path;
    std::string from;
    int status;
    std::string message;
  };
  const std::string base = "/api/trevalin/v2/upload";
  // An absent parameter gives 400 before anything is looked up by value. The four mismatches share
  // one 403 text, so the answer does not tell the sender which of token, file, session or address
  // was wrong.
  const std::vector<Case> cases{
      {"no token", base + "?sessionId=" + session.id + "&fileId=a", "127.0.0.1", 400,
       "Missing parameters"},
      {"no file id", base + "?sessionId=" + session.id + "&token=" + token, "127.0.0.1", 400,
       "Missing parameters"},
      {"no query", base, "127.0.0.1", 400, "Missing parameters"},
      {"wrong token", upload_path(session.id, "a", session.tokens.at("b")), "127.0.0.1", 403,
       "Invalid token or IP address"},
      {"unknown file", upload_path(session.id, "c", token), "127.0.0.1", 403,
       "Invalid token or IP address"},
      {"other session", upload_path("other", "a", token), "127.0.0.1", 403,
       "Invalid token or IP address"},
      {"other address", upload_path(session.id, "a", token), "127.0.0.2", 403,
       "Invalid token or IP address"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto args = post_file(source);
    args.insert(args.end(), {"--interface", test.from});
    const auto result = curl(server.url(test.path), args);
    EXPECT_EQ(result.status, test.status);
    EXPECT_EQ(message_of(result), test.message);
    EXPECT_EQ(file_status(server, "a"), Status::Waiting);
  }
  // A refused request must not reach the owner as an event. This has to be checked before the
  // valid upload below, which raises events of its own.
  expect_no_event_before_marker(server);

  // The right request still works.
  const auto upload = upload_to(server, session, "a", source, files.target("a.txt"));
  EXPECT_EQ(upload.http.status, 200);
}

// Uses two files to show both ends of the retry rule: "f" fails once and then succeeds, while "g"
// fails until no attempt is left. Finishing "f" first leaves "g" as the only file that can end the
// session.
TEST(Upload, ChecksumMismatchesMayBeRetriedTwice) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  Fixture files;
  const std::string content = "expected content";
  // "tampered content" and "expected content" are both 16 bytes long, so the size check passes and
  // only the digest can tell them apart.
  const auto wrong = files.write("wrong.txt", "tampered content");
  const auto right = files.write("right.txt", content);
  std::string upper = sha256_hex(content);
  // The global `::toupper` names a single function; `std::toupper` may also name the locale
  // template, which would leave the argument of `transform` ambiguous.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const auto session = open_session(
      server, json{{"f", file_record("f", "f.txt", content.size(), upper)},
                   {"g", file_record("g", "g.txt", content.size(), sha256_hex(content))}});
  const auto saved = files.target("f.txt");

  const auto first = upload_to(server, session, "f", wrong, saved);
  EXPECT_EQ(first.http.status, 422);
  EXPECT_EQ(message_of(first.http), "Checksum mismatch");
  ASSERT_TRUE(first.done.has_value());
  ASSERT_FALSE(*first.done);
  EXPECT_EQ(first.done->error(), "Checksum mismatch");
  EXPECT_FALSE(fs::exists(saved)) << "a rejected file must not stay under its name";
  // Back to Waiting, not Failed: this state is what lets the same file be sent again.
  EXPECT_EQ(file_status(server, "f"), Status::Waiting);

  // The same token works again; an upper-case digest matches.
  const auto second = upload_to(server, session, "f", right, saved);
  EXPECT_EQ(second.http.status, 200);
  EXPECT_EQ(read_file(saved), content);
  EXPECT_EQ(file_status(server, "f"), Status::Done);

  // The third mismatch gives the file up, which ends the session.
  const auto saved_g = files.target("g.txt");
  // Attempts 1 and 2 leave "g" open for another try and attempt 3 does not, yet the sender gets
  // 422 each time. The difference shows only in the session end that follows the loop.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const auto failed = upload_to(server, session, "g", wrong, saved_g);
    EXPECT_EQ(failed.http.status, 422);
    EXPECT_FALSE(fs::exists(saved_g));
  }
  // With "f" done and "g" given up, no file is waiting any more. A file that failed for good still
  // counts as dealt with, so the session is finished and not cancelled.
  const auto end = expect_event<E::SessionEnd>(server);
  EXPECT_EQ(end.session_id, session.id);
  EXPECT_FALSE(end.cancelled);
  EXPECT_EQ(slot_state(server), Slot::Empty);
}

// Bodies on both sides of the size up to which a body is gathered in memory
// and stored in one go: the same outcomes, the same counts, and nothing but
// the stored file left in the folder.
TEST(Upload, SmallAndStreamedBodiesAreCheckedAndStoredAlike) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  Fixture files;
  // 524288 and 524289 bytes lie directly on either side of the limit, so an off-by-one there
  // changes the path of one of them. The others are the smallest body, a small one and one well
  // into streaming.
  const std::vector<std::size_t> sizes{1, 4096, 512 * 1024, 512 * 1024 + 1, 3 * 1024 * 1024};
  json records = json::object();
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::string content(sizes[i], '\0');
    for (std::size_t b = 0; b < content.size(); ++b) {
      // The bytes run through all 256 values, including zero, so handling the body as text would
      // show. Adding `i` shifts the pattern per file: file 0 starts 0, 31, 62 and file 1 starts 1,
      // 32, 63, which tells mixed-up files apart.
      content[b] = static_cast<char>((b * 31 + i) & 0xff);
    }
    const std::string id = "f" + std::to_string(i);
    records[id] = file_record(id, id + ".bin", content.size(), sha256_hex(content));
    contents.push_back(std::move(content));
  }
  const auto session = open_session(server, records);
  // "x" is never created; its path only serves to find the folder that targets lie in.
  const auto folder = fs::path(files.target("x")).parent_path();
  // Comparing the full set of names, not just the target, also catches temporary files left under
  // other names. The sources written by `files.write` do not appear in this folder, so they do not
  // disturb the comparison.
  const auto names_in_folder = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };
  // The names the folder should hold at this point. It grows by one after each accepted body and
  // must stay the same across a refused one.
  std::set<std::string> stored;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    const std::string id = "f" + std::to_string(i);
    const auto saved = files.target(id + ".bin");

    // A body of the right size whose digest differs: refused, nothing kept.
    std::string tampered = contents[i];
    // Flips the lowest bit of the middle byte and keeps the length. For the body of size 1 that is
    // index 0, where the byte 0 becomes 1.
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 1);
    const auto wrong = upload_to(server, session, id, files.write("wrong.bin", tampered), saved);
    EXPECT_EQ(wrong.http.status, 422);
    ASSERT_TRUE(wrong.done.has_value());
    ASSERT_FALSE(*wrong.done);
    EXPECT_EQ(wrong.done->error(), "Checksum mismatch");
    EXPECT_EQ(names_in_folder(), stored);
    EXPECT_EQ(file_status(server, id), Status::Waiting);

    // The right body, with a progress channel: stored under its name, and
    // the last count offered is the whole size.
    const auto source = files.write("right.bin", contents[i]);
    // curl has to run beside the test: the request is not answered until the owner has supplied a
    // target, and this same thread plays the owner a few lines on.
    auto answer =
        curl_async(server.url(upload_path(session.id, id, session.tokens.at(id))),
                   post_file(source));
    auto event = expect_event<E::FileUpload>(server);
    auto [done_sender, done_receiver] = trevalin::util::oneshot<server::UploadResult>();
    auto [progress_sender, progress_receiver] = trevalin::util::bounded_channel<std::uint64_t>(64);
    event.responder.send(server::FileUploadTarget{server::FileUploadTarget::Path{
        saved, std::move(progress_sender), std::move(done_sender)}});
    EXPECT_EQ(answer.get().status, 200);
    const auto done = trevalin::util::block_on(done_receiver.recv());
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(*done);
    std::uint64_t last = 0;
    // The loop ends when the channel is closed and drained, so the server must let go of its
    // progress sender once the upload is over; otherwise this would block. Equal counts in a row
    // are allowed, falling ones are not.
    while (auto count = trevalin::util::block_on(progress_receiver.recv())) {
      EXPECT_GE(*count, last);
      last = *count;
    }
    EXPECT_EQ(last, sizes[i]);
    EXPECT_EQ(read_file(saved), contents[i]);
    stored.insert(id + ".bin");
    EXPECT_EQ(names_in_folder(), stored);
  }
  const auto end = expect_event<E::SessionEnd>(server);
  EXPECT_EQ(end.session_id, session.id);
}

// The record announces 10 bytes and "some bytes" has 10, so the digest is the only thing wrong
// with this upload. With checking switched off it must be stored as sent and answered with 200.
TEST(Upload, ChecksumsAreComparedOnlyWhenAskedFor) {
  ServerSetup setup;
  setup.verify_checksums = false;
  TestServer server(setup);
  ASSERT_TRUE(server.started()) << server.start_error();
  Fixture files;
  const auto source = files.write("x.txt", "some bytes");
  const auto session =
      open_session(server, json{{"x", file_record("x", "x.txt", 10, sha256_hex("other bytes"))}});
  const auto upload = upload_to(server, session, "x", source, files.target("x.txt"));
  EXPECT_EQ(upload.http.status, 200);
  EXPECT_EQ(read_file(files.target("x.txt")), "some bytes");
}

// 307200 bytes arrive where 10 were announced. Unlike a digest mismatch this is no case for a
// retry: the answer is 500 and, as this was the only file, the session ends.
TEST(Upload, ABodyLongerThanAnnouncedIsRefusedAndRemoved) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  Fixture files;
  const std::string content(300 * 1024, 'z');
  const auto source = files.write("long.bin", content);
  const auto session = open_session(server, json{{"l", file_record("l", "l.bin", 10)}});
  const auto saved = files.target("l.bin");
  const auto upload = upload_to(server, session, "l", source, saved);
  EXPECT_EQ(upload.http.status, 500);
  ASSERT_TRUE(upload.done.has_value());
  ASSERT_FALSE(*upload.done);
  // Only the start of the text is compared. The server may stop as soon as it has seen too much,
  // so the count that follows depends on how the bytes were split on the way.
  EXPECT_TRUE(upload.done->error().starts_with("Expected 10 bytes, received at least "))
      << upload.done->error();
  EXPECT_FALSE(fs::exists(saved));
  EXPECT_EQ(expect_event<E::SessionEnd>(server).session_id, session.id);
}

TEST(Upload, NoTargetOrAMissingFolderFailsTheFile) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  Fixture files;
  const auto source = files.write("a.txt", "abc");
  const auto session = open_session(server, json{{"a", file_record("a", "a.txt", 3)},
                                                 {"b", file_record("b", "b.txt", 3)},
                                                 {"c", file_record("c", "c.txt", 3)}});

  // The owner gives no target.
  auto answer = curl_async(server.url(upload_path(session.id, "a", session.tokens.at("a"))),
                           post_file(source));
  // Dropping the responder without sending anything is how an owner declines a file. While it is
  // held the request stays open, so `answer.get()` must come after this.
  expect_event<E::FileUpload>(server).responder.reset();
  const auto refused = answer.get();
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(message_of(refused), "The receiver did not store this file");
  EXPECT_EQ(file_status(server, "a"), Status::Failed);

  // A path in a folder that does not exist.
  const auto missing = (files.dir.path() / "missing" / "b.txt").string();
  const auto upload = upload_to(server, session, "b", source, missing);
  EXPECT_EQ(upload.http.status, 500);
  ASSERT_TRUE(upload.done.has_value());
  ASSERT_FALSE(*upload.done);
  EXPECT_EQ(upload.done->error(), "Failed to create " + missing + ": No such file or directory");
  EXPECT_EQ(file_status(server, "b"), Status::Failed);

  // One done, two failed: the session still ends as finished.
  EXPECT_EQ(upload_to(server, session, "c", source, files.target("c.txt")).http.status, 200);
  const auto end = expect_event<E::SessionEnd>(server);
  EXPECT_FALSE(end.cancelled);
}

TEST(Upload, ASecondUploadOfAFileInProgressIsRefused) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  Fixture files;
  const auto session = open_session(server, json{{"a", file_record("a", "a.bin", 8)}});
  const auto target = upload_path(session.id, "a", session.tokens.at("a"));

  RawClient sender(server.port());
  // Half of the 8 announced bytes keep the upload open for as long as the test needs. curl would
  // send the body in one go, hence the raw socket.
  sender.send(post_head(target, 8) + "abcd");
  auto event = expect_event<E::FileUpload>(server);
  // The file counts as Receiving from the moment the owner is asked, before any target is given.
  // This is what shuts out the second request, which carries the very same valid token.
  EXPECT_EQ(file_status(server, "a"), Status::Receiving);
  const auto second = curl(server.url(target), post_text("abcdefgh"));
  EXPECT_EQ(second.status, 403);

  auto [done_sender, done_receiver] = util::oneshot<server::UploadResult>();
  const auto saved = files.target("a.bin");
  event.responder.send(server::FileUploadTarget{
      server::FileUploadTarget::Path{saved, std::nullopt, std::move(done_sender)}});
  // The first sender must be unharmed by the refused second one: its remaining 4 bytes complete
  // the body, and the stored file holds its data from both halves.
  sender.send("efgh");
  const auto answer = sender.read_to_end();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  const auto done = util::block_on(done_receiver.recv());
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(*done);
  EXPECT_EQ(read_file(saved), "abcdefgh");
}

// A sender that hangs up mid-body, or stops sending, leaves no file behind
// and gives the session back.
TEST(Upload, AnInterruptedBodyFailsTheFileAndRemovesIt) {
  ServerSetup setup;
  // One second, so that the stalled round ends soon by the server's own time limit.
  setup.options.timeouts.body_read = std::chrono::seconds(1);
  TestServer server(setup);
  ASSERT_TRUE(server.started()) << server.start_error();
  Fixture files;

  // Both rounds run against one server. The second can only open its session if the first gave the
  // slot back.
  for (const bool hang_up : {true, false}) {
    SCOPED_TRACE(hang_up ? "hangs up" : "stalls");
    const auto session = open_session(server, json{{"a", file_record("a", "a.bin", 1000)}});
    const auto saved = files.target(hang_up ? "hung-up.bin" : "stalled.bin");
    RawClient sender(server.port());
    // Only the head goes out at first. The body follows once the target is in place, so that the
    // progress channel is there to report it.
    sender.send(post_head(upload_path(session.id, "a", session.tokens.at("a")), 1000));
    auto event = expect_event<E::FileUpload>(server);
    auto [progress_sender, progress_receiver] = util::bounded_channel<std::uint64_t>(16);
    auto [done_sender, done_receiver] = util::oneshot<server::UploadResult>();
    event.responder.send(server::FileUploadTarget{
        server::FileUploadTarget::Path{saved, std::move(progress_sender), std::move(done_sender)}});
    sender.send(std::string(400, 'x'));
    // The bytes have reached the file before the sender goes quiet.
    EXPECT_TRUE(wait_for_progress(progress_receiver, 400));
    if (hang_up) {
      sender.close();
    } else {
      // The server gives up on the silent sender by itself.
      sender.read_to_end();
    }
    const auto done = util::block_on(done_receiver.recv());
    ASSERT_TRUE(done.has_value());
    ASSERT_FALSE(*done);
    // A hang-up and a stall end in the same words, with the exact number of bytes taken: 400 of
    // 1000. The owner cannot tell from the text which of the two it was.
    EXPECT_EQ(done->error(), "Expected 1000 bytes, received 400");
    EXPECT_FALSE(fs::exists(saved));
    const auto end = expect_event<E::SessionEnd>(server);
    EXPECT_EQ(end.session_id, session.id);
    EXPECT_FALSE(end.cancelled);
    EXPECT_EQ(slot_state(server), Slot::Empty);
  }
}

// A server that stops drops the upload on the spot; the file it had begun does
// not stay, whether the body was still gathered in memory or already streaming
// to the disk.
TEST(Upload, AServerStopMidUploadLeavesNoFile) {
  // Both bodies are cut short: 60 of 100 bytes stays in memory, while 1 MiB of 4 MiB is already
  // being written to disk.
  struct Case {
    std::size_t announced;
    std::size_t sent;
  };
  for (const Case test : {Case{100, 60}, Case{4 << 20, 1 << 20}}) {
    SCOPED_TRACE(test.sent);
    TestServer server;
    ASSERT_TRUE(server.started()) << server.start_error();
    // A fresh folder per round, so any file found in it during the wait below comes from this
    // upload.
    Fixture files;
    const auto session =
        open_session(server, json{{"a", file_record("a", "a.bin", test.announced)}});
    const auto saved = files.target("a.bin");
    RawClient sender(server.port());
    sender.send(post_head(upload_path(session.id, "a", session.tokens.at("a")), test.announced));
    auto event = expect_event<E::FileUpload>(server);
    auto [progress_sender, progress_receiver] = util::bounded_channel<std::uint64_t>(16);
    auto [done_sender, done_receiver] = util::oneshot<server::UploadResult>();
    event.responder.send(server::FileUploadTarget{
        server::FileUploadTarget::Path{saved, std::move(progress_sender), std::move(done_sender)}});
    sender.send(std::string(test.sent, 'y'));
    const auto folder = fs::path(saved).parent_path();
    if (test.sent <= 512 * 1024) {
      // Still gathered in memory: the count is all there is to wait for.
      EXPECT_TRUE(wait_for_progress(progress_receiver, test.sent));
    } else {
      // Streaming: the bytes sent have reached the temporary file.
      EXPECT_TRUE(until([&] {
        // The temporary file lies in the target's folder under a name the test does not know, so
        // it is recognised by its size. Waiting for exactly `sent` bytes makes sure the stop comes
        // when everything received is on disk.
        for (const auto& entry : fs::directory_iterator(folder)) {
          if (entry.file_size() == test.sent) return true;
        }
        return false;
      }));
    }

    server.stop();
    const auto done = util::block_on(done_receiver.recv());
    // A stopped server may report an error or drop the channel without a word. Both are fine; only
    // a reported success would be wrong.
    EXPECT_FALSE(done.has_value() && *done);
    EXPECT_FALSE(fs::exists(saved));
    // The session learns that the file failed, from a task of its own.
    const auto end = expect_event<E::SessionEnd>(server);
    EXPECT_EQ(end.session_id, session.id);
    // Nor does the temporary file stay, once the disk work has run out.
    EXPECT_TRUE(until([&] { return fs::is_empty(folder); }));
  }
}

// A large body with a digest to check, sent in many pieces so that the
// hashing and the writing both run beside the reading: stored byte for byte
// when the digest holds, refused when it does not, and gone without a trace
// when the sender hangs up, calls the transfer off, or the server stops
// midway. No case waits for ever.
TEST(Upload, ACheckedBodyInManyPiecesIsStoredOrLeavesNothing) {
  // The first two send the whole body and differ in the digest announced; the other three break
  // off about halfway.
  enum class End { Whole, WrongDigest, HangUp, SenderCancel, ServerStop };
  struct Case {
    End end;
    const char* name;
  };
  constexpr std::size_t kSize = 6 * 1024 * 1024 + 5;
  // An odd piece size: pieces straddle every buffer boundary of the server.
  constexpr std::size_t kPiece = 64 * 1024 + 3;
  std::string content(kSize, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    // The pattern repeats only every 2 MiB, so pieces that are swapped, doubled or lost by the
    // server change the content and its digest. With a short period such a mistake could go
    // unnoticed.
    content[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  const std::string digest = sha256_hex(content);

  for (const Case test : {Case{End::Whole, "whole body"}, Case{End::WrongDigest, "wrong digest"},
                          Case{End::HangUp, "sender hangs up"},
                          Case{End::SenderCancel, "sender cancels, then hangs up"},
                          Case{End::ServerStop, "server stops"}}) {
    SCOPED_TRACE(test.name);
    TestServer server;
    ASSERT_TRUE(server.started()) << server.start_error();
    Fixture files;
    const bool whole = test.end == End::Whole || test.end == End::WrongDigest;
    // For the wrong digest the body itself is left intact and the announcement is changed, so the
    // same bytes travel in both whole cases.
    const std::string announced = test.end == End::WrongDigest ? sha256_hex("other") : digest;
    const auto session =
        open_session(server, json{{"a", file_record("a", "a.bin", kSize, announced)}});
    const auto saved = files.target("a.bin");
    const auto folder = fs::path(saved).parent_path();

    RawClient sender(server.port());
    sender.send(post_head(upload_path(session.id, "a", session.tokens.at("a")), kSize));
    auto event = expect_event<E::FileUpload>(server);
    auto [done_sender, done_receiver] = util::oneshot<server::UploadResult>();
    event.responder.send(server::FileUploadTarget{
        server::FileUploadTarget::Path{saved, std::nullopt, std::move(done_sender)}});
    // For the broken-off cases this is 6291461 / 2 + 1 = 3145731 bytes. The loop sends 47 full
    // pieces of 65539 and a last one of 65398, cut to size by `std::min`.
    const std::size_t sent = whole ? kSize : kSize / 2 + 1;
    for (std::size_t offset = 0; offset < sent; offset += kPiece) {
      sender.send(content.substr(offset, std::min(kPiece, sent - offset)));
    }

    if (whole) {
      const auto answer = sender.read_to_end();
      const auto done = util::block_on(done_receiver.recv());
      ASSERT_TRUE(done.has_value());
      if (test.end == End::Whole) {
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer.substr(0, 40);
        EXPECT_TRUE(*done);
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 6 MiB strings on a
        // failure.
        EXPECT_TRUE(read_file(saved) == content);
        // Exactly one entry: the file under its own name, with no temporary file beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        EXPECT_FALSE(expect_event<E::SessionEnd>(server).cancelled);
      } else {
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 422 ")) << answer.substr(0, 40);
        ASSERT_FALSE(*done);
        EXPECT_EQ(done->error(), "Checksum mismatch");
        EXPECT_TRUE(fs::is_empty(folder));
        // One mismatch leaves attempts over, so the session stays open here and no SessionEnd is
        // expected before the next round.
        EXPECT_EQ(file_status(server, "a"), Status::Waiting);
      }
      continue;
    }

    // The bytes sent have reached the temporary file before the upload ends.
    EXPECT_TRUE(until([&] {
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.file_size() == sent) return true;
      }
      return false;
    }));
    // The whole-body cases have left through `continue`, so `default` stands for ServerStop alone.
    switch (test.end) {
      case End::HangUp:
        sender.close();
        break;
      // The cancel travels on a connection of its own while the upload's socket is still open. Its
      // SessionEnd is taken here, since it is the one with `cancelled` set; the check after the
      // switch therefore leaves this case out.
      case End::SenderCancel: {
        const auto cancelled =
            curl(server.url("/api/trevalin/v2/cancel?sessionId=" + session.id), {"-X", "POST"});
        EXPECT_EQ(cancelled.status, 200);
        EXPECT_TRUE(expect_event<E::SessionEnd>(server).cancelled);
        sender.close();
        break;
      }
      default:
        server.stop();
        break;
    }
    const auto done = util::block_on(done_receiver.recv());
    EXPECT_FALSE(done.has_value() && *done);
    // A cancel stops the upload where it stands, before the hang-up: there
    // is no count of bytes to report then.
    if (test.end == End::HangUp) {
      ASSERT_TRUE(done.has_value());
      EXPECT_EQ(done->error(), "Expected " + std::to_string(kSize) + " bytes, received " +
                                   std::to_string(sent));
    }
    if (test.end != End::SenderCancel) {
      EXPECT_FALSE(expect_event<E::SessionEnd>(server).cancelled);
    }
    EXPECT_FALSE(fs::exists(saved));
    EXPECT_TRUE(until([&] { return fs::is_empty(folder); }));
    // After a stop there is no running server to ask for its slot, so that case is skipped.
    if (test.end != End::ServerStop) EXPECT_EQ(slot_state(server), Slot::Empty);
  }
}

// An owner may take the bytes itself instead of a path; its verdict decides.
TEST(Upload, AChannelTargetGetsTheBytesAndDecides) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  Fixture files;
  // 700 KiB lies above the 512 KiB gathered in memory, so the bytes reach the owner in more than
  // one stage of a streamed body.
  const std::string content(700 * 1024, 'c');
  const auto source = files.write("c.bin", content);
  const auto session = open_session(
      server, json{{"ok", file_record("ok", "ok.bin", content.size(), sha256_hex(content))},
                   {"refused", file_record("refused", "refused.bin", content.size())}});
  for (const bool accept : {true, false}) {
    const std::string id = accept ? "ok" : "refused";
    auto answer = curl_async(server.url(upload_path(session.id, id, session.tokens.at(id))),
                             post_file(source));
    auto event = expect_event<E::FileUpload>(server);
    // Compared with a path target the verdict runs the other way: the server gets the receiving
    // end of the result and the owner keeps the sender. The chunk channel holds 4 entries, so the
    // owner has to keep reading while the body comes in.
    auto [chunk_sender, chunk_receiver] = util::bounded_channel<util::Bytes>(4);
    auto [result_sender, result_receiver] = util::oneshot<server::UploadResult>();
    event.responder.send(server::FileUploadTarget{
        server::FileUploadTarget::Channel{std::move(chunk_sender), std::move(result_receiver)}});
    // The chunks stop when the server closes the channel at the end of the body. Only then is the
    // verdict sent, and the HTTP answer waits for it.
    std::string taken;
    while (auto chunk = util::block_on(chunk_receiver.recv())) taken.append(chunk->view());
    EXPECT_TRUE(taken == content);
    if (accept) {
      result_sender.send(server::UploadResult());
    } else {
      // All bytes were delivered, yet the owner's error turns the answer into a 500. A complete
      // transfer alone does not make the upload a success.
      result_sender.send(util::unexpected(std::string("not wanted")));
    }
    EXPECT_EQ(answer.get().status, accept ? 200 : 500);
  }
  // One file accepted and one refused leave nothing waiting, so the session is over.
  expect_event<E::SessionEnd>(server);
}

TEST(Upload, ALargeBodyWithExpectContinueDoesNotStall) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  Fixture files;
  // The 17 bytes beyond 8 MiB keep the body from ending on a round buffer size, so the last,
  // partly filled buffer has to be written too.
  std::string content(8 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 3);
  const auto source = files.write("big.bin", content);
  const auto session = open_session(
      server, json{{"big", file_record("big", "big.bin", content.size(), sha256_hex(content))}});
  const auto saved = files.target("big.bin");
  // curl waits up to a minute for "100 Continue" here, longer than its own
  // time limit: only an answered expectation lets it finish.
  const auto upload = upload_to(server, session, "big", source, saved,
                                {"-H", "Expect: 100-continue", "--expect100-timeout", "60"});
  EXPECT_EQ(upload.http.status, 200);
  EXPECT_EQ(read_file(saved), content);
}

}  // namespace
