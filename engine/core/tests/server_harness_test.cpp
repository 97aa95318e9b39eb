// The server harness as the end-to-end tests drive it: started with a JSON
// configuration, it prints its port and every event as one JSON line.

#include "server_test_support.hpp"

#include <test_paths.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace server_test;
using json = nlohmann::ordered_json;

// The harness as a child process with pipes on its standard input and output.
class Harness {
 public:
  explicit Harness(const std::vector<std::string>& args) {
    int in_pipe[2];
    int out_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in_pipe[0], 0);
      ::dup2(out_pipe[1], 1);
      ::close(in_pipe[0]);
      ::close(in_pipe[1]);
      ::close(out_pipe[0]);
      ::close(out_pipe[1]);
      std::vector<std::string> all{ZELVO_BINARY_DIR "/tools/server_harness"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& arg : all) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    stdin_ = in_pipe[1];
    stdout_ = out_pipe[0];
  }

  ~Harness() {
    close_stdin();
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  // The next output line as JSON, or nothing when none comes within the
  // patience or the output ends.
  std::optional<json> next_line(std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
      if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
        const std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return json::parse(line);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd entry{stdout_, POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The next line of that type, skipping others.
  std::optional<json> next_of_type(const std::string& type) {
    while (auto line = next_line()) {
      if ((*line)["type"] == type) return line;
    }
    return std::nullopt;
  }

  void close_stdin() {
    if (stdin_ >= 0) {
      ::close(stdin_);
      stdin_ = -1;
    }
  }

  int wait_exit() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool waited_ = false;
  std::string buffer_;
};

json base_config() {
  return json{{"port", 0},
              {"alias", "Harness"},
              {"deviceModel", nullptr},
              {"deviceType", "SERVER"},
              {"fingerprint", "HARNESS-FP"},
              {"verifyChecksums", true},
              {"webMode", "disabled"}};
}

TEST(ServerHarness, PrintsItsPortAndEveryEventAsJsonLines) {
  Harness harness({"--config", base_config().dump(), "--policy", "accept-all"});
  const auto started = harness.next_line();
  ASSERT_TRUE(started.has_value());
  ASSERT_EQ((*started)["type"], "started") << started->dump();
  const int port = (*started)["port"].get<int>();
  ASSERT_GT(port, 0);
  EXPECT_TRUE((*started)["ips"].is_array());

  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const auto info = curl(base + "/api/trevalin/v2/info");
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(
      info.body,
      R"({"alias":"Harness","version":"2.2","deviceType":"server","fingerprint":"HARNESS-FP",)"
      R"("download":false})");
  const auto info_v6 = curl("http://[::1]:" + std::to_string(port) + "/api/trevalin/v1/info");
  EXPECT_EQ(info_v6.body, info.body);

  const auto registered =
      curl(base + "/api/trevalin/v2/register",
           {"-X", "POST", "--data-binary",
            R"({"alias":"Peer","version":"2.1","deviceType":"tablet","fingerprint":"PEER-FP",)"
            R"("port":53317,"protocol":"http"})"});
  EXPECT_EQ(registered.status, 200);
  const auto event = harness.next_of_type("register");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->dump(),
            R"({"type":"register","ip":"127.0.0.1","alias":"Peer","version":"2.1",)"
            R"("deviceModel":null,"deviceType":"DESKTOP","fingerprint":"PEER-FP","port":53317,)"
            R"("protocol":"HTTP","download":false})");

  harness.close_stdin();
  const auto stopped = harness.next_of_type("stopped");
  EXPECT_TRUE(stopped.has_value());
  EXPECT_EQ(harness.wait_exit(), 0);
}

TEST(ServerHarness, ReportsAFailedStartAndAFailedListener) {
  Harness first({"--config", base_config().dump()});
  const auto started = first.next_line();
  ASSERT_TRUE(started.has_value());
  ASSERT_EQ((*started)["type"], "started");

  json taken = base_config();
  taken["port"] = (*started)["port"];
  Harness second({"--config", taken.dump()});
  const auto failed = second.next_line();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ((*failed)["type"], "startFailed");
  EXPECT_EQ((*failed)["error"], std::error_code(EADDRINUSE, std::generic_category()).message());
  EXPECT_EQ(second.wait_exit(), 1);

  // A key that does not belong to the certificate: the listener fails at once.
  json mismatched = base_config();
  mismatched["certificate"] = device_identity().cert_pem;
  mismatched["privateKey"] = peer_identity().key_pem;
  Harness third({"--config", mismatched.dump()});
  ASSERT_EQ((*third.next_line())["type"], "started");
  const auto listener = third.next_of_type("listenerFailed");
  ASSERT_TRUE(listener.has_value());
  EXPECT_FALSE((*listener)["error"].get<std::string>().empty());
}

TEST(ServerHarness, ServesMutualTlsWithTheConfiguredIdentity) {
  json config = base_config();
  config["certificate"] = device_identity().cert_pem;
  config["privateKey"] = device_identity().key_pem;
  config["fingerprint"] = device_identity().fingerprint;
  Harness harness({"--config", config.dump()});
  const auto started = harness.next_line();
  ASSERT_TRUE(started.has_value());
  ASSERT_EQ((*started)["type"], "started");
  TempDir dir;
  const auto cert = dir.write("cert.pem", peer_identity().cert_pem);
  const auto key = dir.write("key.pem", peer_identity().key_pem);
  const auto url = "https://127.0.0.1:" + std::to_string((*started)["port"].get<int>()) +
                   "/api/trevalin/v2/register";
  const auto registered =
      curl(url, {"-k", "--cert", cert, "--key", key, "-X", "POST", "--data-binary",
                 R"({"alias":"Peer","version":"2.1","fingerprint":")" +
                     peer_identity().fingerprint + R"(","port":53317,"protocol":"https"})"});
  EXPECT_EQ(registered.status, 200);
  const auto event = harness.next_of_type("register");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ((*event)["fingerprint"], peer_identity().fingerprint);
  EXPECT_EQ((*event)["protocol"], "HTTPS");
}

}  // namespace
