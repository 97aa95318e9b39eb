// Offers whose file names try to reach outside the receiving folder, or to
// confuse whoever shows or stores them. The server reads them, hands them to
// its owner as they were sent (in composed Unicode form), and writes bytes
// only where the owner's answer says: a name is never a path to the engine.
// The program runs in a network namespace of its own, so its servers listen
// on loopback only.

#include <zelvo_test/private_network.hpp>
#include "server_receive_support.hpp"

#include <trevalin/model/limits.hpp>

#include <gtest/gtest.h>

#include <set>

ZELVO_TEST_IN_PRIVATE_NETWORK();

namespace {

using namespace receive_test;

struct HostileName {
  std::string label;
  std::string sent;
  std::string delivered;  // the name the owner sees
};

// Every path below `root`, relative to it.
std::set<std::string> tree_of(const fs::path& root) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.insert(fs::relative(entry.path(), root).string());
  }
  return entries;
}

// `root` seen from the working directory, whatever that is: enough ".."
// steps to reach "/" and then down again. A server that took a name for a
// relative path would write below `root`, where the test looks.
std::string climbing_to(const fs::path& root, const std::string& separator) {
  std::string path;
  for (int i = 0; i < 40; ++i) path += ".." + separator;
  std::string below = root.relative_path().string();
  if (separator != "/") {
    for (std::size_t at = 0; (at = below.find('/', at)) != std::string::npos;) {
      below.replace(at, 1, separator);
      at += separator.size();
    }
  }
  return path + below;
}

std::vector<HostileName> hostile_names(const fs::path& root) {
  const std::string outside = (root / "outside").string();
  // The longest name an offer may carry; longer ones are refused before the
  // owner hears of them.
  const std::string long_name(trevalin::model::limits::kMaxFileNameBytes, 'n');
  const std::string long_folder(trevalin::model::limits::kMaxFileNameBytes - 5, 'n');
  const std::string controls =
      std::string("a\nb\rc\td\x01") + '\x1b' + "[31mred\x7f" + std::string(1, '\0') + "nul.txt";
  return {
      {"parent steps", "../../escape.txt", "../../escape.txt"},
      {"parent steps into the test folder", climbing_to(root, "/") + "/outside/dots.txt",
       climbing_to(root, "/") + "/outside/dots.txt"},
      {"absolute path", outside + "/absolute.txt", outside + "/absolute.txt"},
      {"backslash steps", climbing_to(root, "\\") + "\\outside\\back.txt",
       climbing_to(root, "\\") + "\\outside\\back.txt"},
      {"backslash parent", "..\\", "..\\"},
      {"only dots", "..", ".."},
      {"one dot", ".", "."},
      {"slash alone", "/", "/"},
      {"control characters", controls, controls},
      {"longest name allowed", long_name, long_name},
      {"longest name allowed below parents", "../" + long_folder + "/x",
       "../" + long_folder + "/x"},
      // Two dot leaders look like ".." and fold to it only under
      // compatibility normalisation, which names do not get.
      {"dot leaders", "\u2025", "\u2025"},
      {"one dot leader twice", "\u2024\u2024/x", "\u2024\u2024/x"},
      // Decomposed letters are composed; the separators around them stay.
      {"decomposed letters after parents", "../cafe\u0301/A\u030a.txt", "../caf\u00e9/\u00c5.txt"},
      {"combining mark on a dot", "..\u0307/x", "..\u0307/x"},
  };
}

// In-process: the test is the owner and answers every upload with a path of
// its own choosing.
TEST(HostileNames, ReachTheOwnerUnchangedAndNeverBecomePaths) {
  REQUIRE_PRIVATE_NETWORK();
  TempDir root;
  const auto app = root.path() / "app";
  fs::create_directories(app);
  fs::create_directories(root.path() / "outside");
  TempDir sources;
  const std::string content = "only where the owner says\n";
  const auto body = sources.write("body.bin", content);

  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  std::set<std::string> expected_tree{"app", "outside"};
  const auto cases = hostile_names(root.path());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& name = cases[i];
    SCOPED_TRACE(name.label);
    const json files{{"f", file_record("f", name.sent, content.size(), sha256_hex(content))}};
    auto answer =
        curl_async(server.url("/api/trevalin/v2/prepare-upload"), post_text(offer_body(files)));
    auto offer = expect_event<server::ServerEventV2::PrepareUpload>(server);
    ASSERT_EQ(offer.files.size(), 1u);
    EXPECT_TRUE(offer.files.at("f").file_name == name.delivered)
        << "delivered " << offer.files.at("f").file_name.size() << " bytes";
    offer.responder.send(server::PrepareUploadDecisionV2::accept(std::set<std::string>{"f"}));
    const auto prepared = answer.get();
    ASSERT_EQ(prepared.status, 200) << prepared.body;
    const auto reply = nlohmann::json::parse(prepared.body);
    const Session session{reply.at("sessionId").get<std::string>(),
                          {{"f", reply.at("files").at("f").get<std::string>()}}};

    // The upload route shows the owner the same name, and stores the bytes
    // at the owner's path.
    const std::string target = "file-" + std::to_string(i);
    auto args = post_file(body);
    auto uploaded = curl_async(server.url(upload_path(session.id, "f", session.tokens.at("f"))),
                               std::move(args));
    auto event = expect_event<server::ServerEventV2::FileUpload>(server);
    EXPECT_TRUE(event.file.file_name == name.delivered);
    auto [done_sender, done_receiver] = util::oneshot<server::UploadResult>();
    event.responder.send(server::FileUploadTarget{server::FileUploadTarget::Path{
        (app / target).string(), std::nullopt, std::move(done_sender)}});
    EXPECT_EQ(uploaded.get().status, 200);
    const auto done = util::block_on(done_receiver.recv());
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(*done) << done->error();
    expect_event<server::ServerEventV2::SessionEnd>(server);

    expected_tree.insert("app/" + target);
    EXPECT_EQ(tree_of(root.path()), expected_tree);
    EXPECT_EQ(read_file(app / target), content);
  }
  // Relative names, had they been used as paths, would have landed beside
  // the working directory.
  EXPECT_FALSE(fs::exists("../../escape.txt"));
  EXPECT_FALSE(fs::exists("../cafe\u0301"));
  EXPECT_FALSE(fs::exists("../caf\u00e9"));
}

// Through the harness, whose lines have the C interface's event form: every
// name arrives in a valid JSON line, as sent.
TEST(HostileNames, ArriveInTheEventJsonAsSent) {
  REQUIRE_PRIVATE_NETWORK();
  TempDir root;
  fs::create_directories(root.path() / "outside");
  // The owner accepts none of the offered ids: the offer is read and shown,
  // and the slot is free at once for the next one.
  HarnessProcess harness({"--config", harness_config().dump(), "--policy", "accept:none-of-these"});
  const auto started = harness.next_line();
  ASSERT_TRUE(started.has_value());
  ASSERT_EQ((*started)["type"], "started");
  const std::string base = "http://127.0.0.1:" + std::to_string((*started)["port"].get<int>());

  for (const auto& name : hostile_names(root.path())) {
    SCOPED_TRACE(name.label);
    const json files{{"f", file_record("f", name.sent, 3)}};
    const auto answer =
        curl(base + "/api/trevalin/v2/prepare-upload", post_text(offer_body(files)));
    EXPECT_EQ(answer.status, 204) << answer.body;
    const auto line = harness.next_of_type("prepareUpload");
    ASSERT_TRUE(line.has_value());
    const auto delivered = (*line)["files"]["f"]["fileName"].get<std::string>();
    EXPECT_TRUE(delivered == name.delivered) << "delivered " << delivered.size() << " bytes";
  }
  EXPECT_EQ(tree_of(root.path()), std::set<std::string>{"outside"});
}

}  // namespace
