// Whole receives as a sending device makes them, with curl against the
// server harness: offer, the harness's decision, one upload per accepted file.

#include "server_receive_support.hpp"

#include <zelvo_test/wait.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>

namespace {

using namespace receive_test;

// Runs one harness process on a temporary save folder and sends it requests with curl. Members are
// destroyed in reverse order, so the harness object goes before the folder its process writes to.
struct Receiver {
  TempDir folder;
  fs::path save_dir;
  std::unique_ptr<HarnessProcess> harness;
  std::string base;
  int port = 0;

  explicit Receiver(const std::string& policy, bool verify_checksums = true) {
    save_dir = folder.path() / "received";
    fs::create_directories(save_dir);
    launch(policy, verify_checksums);
  }

  // Starts the harness (again) on the same save folder.
  void launch(const std::string& policy, bool verify_checksums = true) {
    // The new process is constructed before the assignment destroys the old one, so a caller that
    // relaunches must first have the earlier process killed and waited for, as the last test does.
    harness = std::make_unique<HarnessProcess>(
        std::vector<std::string>{"--config", harness_config(verify_checksums).dump(), "--policy",
                                 policy, "--save-dir", save_dir.string()});
    // Reading the first line blocks until the harness reports itself, and that line carries the
    // port. A relaunch may get another port, so base is rebuilt each time.
    const auto started = harness->next_line();
    // Throws because the constructor calls this: a gtest ASSERT would only return from launch and
    // let the test go on with no usable port.
    if (!started || (*started)["type"] != "started") throw std::runtime_error("harness failed");
    port = (*started)["port"].get<int>();
    base = "http://127.0.0.1:" + std::to_string(port);
  }

  CurlResult offer(const json& files, std::vector<std::string> extra = {}) const {
    auto args = post_text(offer_body(files));
    args.insert(args.end(), extra.begin(), extra.end());
    return curl(base + "/api/trevalin/v2/prepare-upload", args);
  }

  // The file must have been accepted: tokens.at throws std::out_of_range for an id the answer gave
  // no token for. The extra arguments go to curl after those of post_file.
  CurlResult upload(const Session& session, const std::string& file_id, const std::string& source,
                    std::vector<std::string> extra = {}) const {
    auto args = post_file(source);
    args.insert(args.end(), extra.begin(), extra.end());
    return curl(base + upload_path(session.id, file_id, session.tokens.at(file_id)), args);
  }

  // A cancel nobody matches; its event shows that everything before it has
  // been printed.
  void mark(const std::string& marker) const {
    curl(base + "/api/trevalin/v2/cancel?sessionId=" + marker, {"-X", "POST"});
  }
};

// Reads the answer to an accepted offer. It throws if the body is not JSON or lacks sessionId or
// files, so tests check the status first. Only accepted files have an entry in tokens.
Session session_of(const CurlResult& answer) {
  const auto body = nlohmann::json::parse(answer.body);
  Session session{body.at("sessionId").get<std::string>(), {}};
  for (const auto& [id, token] : body.at("files").items()) session.tokens[id] = token;
  return session;
}

// Repeatable pseudo-random bytes, so a lost, repeated or swapped block shows up in the comparison.
// With seed 7, byte 0 is 7 >> 13 = 0, and byte 1 is 2654435768 >> 13 = 324027, whose low eight
// bits are 187.
std::string content_of(std::size_t size, unsigned seed) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    content[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
  return content;
}

TEST(ReceiveWithHarness, AWholeReceiveStoresEveryFileAsSent) {
  Receiver receiver("accept-all");
  struct Sent {
    std::string id;
    std::string name;
    std::string content;
    std::string modified;
    std::int64_t modified_seconds;
  };
  // The rows cover a short text, an empty file and one whose size is no round number of blocks
  // (3145733 bytes). The second time has an offset: 12:00 at +02:00 is 10:00 UTC, which is
  // 1625047200. The third falls on a leap day.
  const std::vector<Sent> sent{
      {"small", "notes.txt", "a few words\n", "2024-01-02T03:04:05Z", 1704164645},
      {"empty", "empty.dat", "", "2021-06-30T12:00:00+02:00", 1625047200},
      {"large", "photo.raw", content_of(3 * 1024 * 1024 + 5, 7), "2020-02-29T23:59:59Z",
       1583020799},
  };
  json files = json::object();
  TempDir sources;
  for (const auto& file : sent) {
    files[file.id] = file_record(file.id, file.name, file.content.size(), sha256_hex(file.content),
                                 file.modified);
    sources.write(file.name, file.content);
  }

  const auto answer = receiver.offer(files);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto session = session_of(answer);
  ASSERT_EQ(session.tokens.size(), 3u);
  const auto offered = receiver.harness->next_of_type("prepareUpload");
  ASSERT_TRUE(offered.has_value());
  EXPECT_EQ((*offered)["sessionId"], session.id);
  EXPECT_EQ((*offered)["ip"], "127.0.0.1");

  // Another offer while this session is active is blocked.
  const auto blocked = receiver.offer(files);
  EXPECT_EQ(blocked.status, 409);
  EXPECT_EQ(nlohmann::json::parse(blocked.body)["message"], "Blocked by another session");

  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto& file = sent[i];
    SCOPED_TRACE(file.id);
    // The large file makes curl ask for "100 Continue"; it would wait for it
    // past its own time limit.
    const auto uploaded = receiver.upload(session, file.id, (sources.path() / file.name).string(),
                                          {"--expect100-timeout", "60"});
    EXPECT_EQ(uploaded.status, 200) << uploaded.body;
    const auto result = receiver.harness->next_of_type("receiveFileResult");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["fileId"], file.id);
    EXPECT_EQ((*result)["success"], true) << result->dump();

    const auto stored = receiver.save_dir / file.name;
    EXPECT_EQ(fs::file_size(stored), file.content.size());
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of content, as
    // EXPECT_EQ would.
    EXPECT_TRUE(read_file(stored) == file.content);
    // stat gives seconds since the Unix epoch, directly comparable with the table; the epoch of
    // the std::filesystem clock is not fixed by C++17.
    struct stat info {};
    ASSERT_EQ(::stat(stored.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, file.modified_seconds);

    // Between files the session must stay open. The marker's event bounds the search: a sessionEnd
    // printed too early would be among the lines skipped on the way to it. After the last file the
    // end is expected, and this search would swallow it.
    if (i + 1 < sent.size()) {
      receiver.mark("marker-" + file.id);
      const auto marker = receiver.harness->next_of_type("cancelReceived");
      ASSERT_TRUE(marker.has_value());
      EXPECT_EQ((*marker)["sessionId"], "marker-" + file.id);
      for (const auto& line : receiver.harness->skipped) EXPECT_NE(line["type"], "sessionEnd");
    }
  }
  const auto end = receiver.harness->next_of_type("sessionEnd");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ((*end)["sessionId"], session.id);
  EXPECT_EQ((*end)["reason"], "finished");
  // Exactly three entries, so no partial or temporary file is left beside the stored ones.
  EXPECT_EQ(std::distance(fs::directory_iterator(receiver.save_dir), fs::directory_iterator()), 3);
}

TEST(ReceiveWithHarness, OnlyAcceptedFilesMayBeUploaded) {
  // The policy also names x, which is never offered; it must neither get a token nor keep the
  // session waiting.
  Receiver receiver("accept:a,c,x");
  TempDir sources;
  const auto source = sources.write("same.txt", "xyz");
  json files = json::object();
  for (const char* id : {"a", "b", "c"}) {
    files[id] = file_record(id, std::string(id) + ".txt", 3, sha256_hex("xyz"));
  }
  const auto answer = receiver.offer(files);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto session = session_of(answer);
  ASSERT_EQ(session.tokens.size(), 2u);
  EXPECT_TRUE(session.tokens.contains("a"));
  EXPECT_TRUE(session.tokens.contains("c"));

  // b was not accepted: no token of the session opens it.
  const auto refused =
      curl(receiver.base + upload_path(session.id, "b", session.tokens.at("a")), post_file(source));
  // The address is put together by hand because upload() would throw on looking up a token for b.
  EXPECT_EQ(refused.status, 403);

  EXPECT_EQ(receiver.upload(session, "a", source).status, 200);
  EXPECT_EQ(receiver.upload(session, "c", source).status, 200);
  // Two uploads finish the session: the refused b does not count as outstanding.
  const auto end = receiver.harness->next_of_type("sessionEnd");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ((*end)["reason"], "finished");
  EXPECT_TRUE(fs::exists(receiver.save_dir / "a.txt"));
  EXPECT_FALSE(fs::exists(receiver.save_dir / "b.txt"));
  EXPECT_TRUE(fs::exists(receiver.save_dir / "c.txt"));
}

TEST(ReceiveWithHarness, AnAcceptanceOfNothingAnswers204) {
  Receiver receiver("accept:nothing-offered");
  const auto answer = receiver.offer(json{{"a", file_record("a", "a.txt", 1)}});
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(answer.body, "");
  // The slot is free again at once.
  const auto again = receiver.offer(json{{"a", file_record("a", "a.txt", 1)}});
  // Had the first offer left a session behind, this one would get 409, as in the first test.
  EXPECT_EQ(again.status, 204);
}

TEST(ReceiveWithHarness, AFailedChecksumLeavesNoFileAndMayBeRetried) {
  Receiver receiver("accept-all");
  TempDir sources;
  const auto wrong = sources.write("wrong.bin", "not it");
  const auto right = sources.write("right.bin", "the one");
  const auto answer =
      receiver.offer(json{{"f", file_record("f", "f.bin", 7, sha256_hex("the one"))}});
  ASSERT_EQ(answer.status, 200);
  const auto session = session_of(answer);

  const auto mismatch = receiver.upload(session, "f", wrong);
  EXPECT_EQ(mismatch.status, 500) << "a body of the wrong size is a failure, not a mismatch";
  EXPECT_FALSE(fs::exists(receiver.save_dir / "f.bin"));
  const auto failed = receiver.harness->next_of_type("receiveFileResult");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ((*failed)["error"], "Expected 7 bytes, received 6");
  // A size failure ends the file at once, and with it the session.
  EXPECT_TRUE(receiver.harness->next_of_type("sessionEnd").has_value());
  // Even the right content with the token issued earlier is refused, since the session it belonged
  // to has ended.
  EXPECT_EQ(receiver.upload(session, "f", right).status, 403);

  const auto second =
      receiver.offer(json{{"g", file_record("g", "g.bin", 7, sha256_hex("the one"))}});
  ASSERT_EQ(second.status, 200);
  const auto retried = session_of(second);
  // "not one" has 7 bytes like "the one", so it passes the size check and fails only on the
  // checksum.
  const auto same_size_wrong = sources.write("wrong7.bin", "not one");
  const auto rejected = receiver.upload(retried, "g", same_size_wrong);
  EXPECT_EQ(rejected.status, 422);
  EXPECT_EQ(nlohmann::json::parse(rejected.body)["message"], "Checksum mismatch");
  EXPECT_FALSE(fs::exists(receiver.save_dir / "g.bin"));
  // Unlike a size failure, a mismatch keeps session and token valid, so the same upload can be
  // repeated.
  EXPECT_EQ(receiver.upload(retried, "g", right).status, 200);
  EXPECT_EQ(read_file(receiver.save_dir / "g.bin"), "the one");
}

// A receiver that dies mid-receive (killed, crashed, the power gone) leaves
// its partial file in the save folder; the next start removes it, and nothing
// else.
TEST(ReceiveWithHarness, APartialFileOfARunThatDiedGoesAtTheNextStart) {
  Receiver receiver("accept-all");
  // 67108864 bytes are announced but only 4194304 sent below, so the upload cannot complete before
  // the kill.
  const std::uint64_t size = 64 << 20;
  const auto answer = receiver.offer(json{{"big", file_record("big", "big.bin", size)}});
  ASSERT_EQ(answer.status, 200);
  const auto session = session_of(answer);
  // The temporary stream is closed at the end of this statement, so the file is fully written
  // before the harness dies.
  std::ofstream(receiver.save_dir / "kept.txt") << "earlier";

  const auto partial_files = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(receiver.save_dir)) {
      if (entry.path().filename().string().ends_with(".part")) found.push_back(entry.path());
    }
    return found;
  };
  {
    // A raw connection can stop halfway through a body. It lives until the end of this block,
    // after the harness has exited, so the receive is cut off by the kill and not by a sender
    // hanging up.
    RawClient sender(static_cast<std::uint16_t>(receiver.port));
    sender.send(post_head(upload_path(session.id, "big", session.tokens.at("big")), size));
    sender.send(std::string(4 << 20, 'x'));
    // Writing happens in the other process, so the folder is polled. The size test comes second
    // because front() needs a non-empty list.
    ASSERT_TRUE(zelvo_test::eventually([&] {
      const auto found = partial_files();
      return found.size() == 1 && fs::file_size(found.front()) > 0;
    }));
    // SIGKILL cannot be caught, so the harness gets no chance to tidy up.
    receiver.harness->kill(SIGKILL);
    receiver.harness->wait_exit();
  }
  // Without a partial file surviving the kill, the check after the restart would prove nothing.
  ASSERT_EQ(partial_files().size(), 1u);

  // Returns once "started" has been read, so the checks below expect the removal to be done by
  // then.
  receiver.launch("accept-all");
  EXPECT_TRUE(partial_files().empty());
  EXPECT_EQ(read_file(receiver.save_dir / "kept.txt"), "earlier");
  EXPECT_FALSE(fs::exists(receiver.save_dir / "big.bin"));
}

}  // namespace
