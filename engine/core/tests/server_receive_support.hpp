#pragma once

// Shared pieces of the receive tests: offers and file records as a sender
// writes them, an owner's side of the event channel driven from the test,
// a raw socket for senders that misbehave, and child processes: the server
// harness, and senders such as curl fed through a pipe.

#include "server_test_support.hpp"

#include <test_paths.hpp>
#include <zelvo_test/process.hpp>

#include <trevalin/crypto/hash.hpp>
#include <trevalin/http/server/app_state.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/oneshot.hpp>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace receive_test {

using namespace server_test;
using json = nlohmann::ordered_json;
namespace transfer = trevalin::model::transfer;

// A folder of its own for a test: source files written into it, received
// files expected under received/.
struct Fixture {
  TempDir dir;
  std::string write(const std::string& name, const std::string& content) const {
    return dir.write(name, content);
  }
  std::string target(const std::string& name) const {
    fs::create_directories(dir.path() / "received");
    return (dir.path() / "received" / name).string();
  }
};

// ---------------------------------------------------------------- records

inline json file_record(const std::string& id, const std::string& name, std::uint64_t size,
                        std::optional<std::string> sha256 = std::nullopt,
                        std::optional<std::string> modified = std::nullopt) {
  json file{
      {"id", id}, {"fileName", name}, {"size", size}, {"fileType", "application/octet-stream"}};
  if (sha256) file["sha256"] = *sha256;
  if (modified) file["metadata"] = json{{"modified", *modified}};
  return file;
}

inline std::string offer_body(const json& files, const std::string& fingerprint = "SENDER-FP") {
  const json info{{"alias", "Sender"},          {"version", "2.2"},
                  {"deviceModel", "Laptop"},    {"deviceType", "desktop"},
                  {"fingerprint", fingerprint}, {"port", 53317},
                  {"protocol", "http"}};
  return json{{"info", info}, {"files", files}}.dump();
}

inline std::string sha256_hex(const std::string& content) {
  return trevalin::crypto::hash::to_hex(trevalin::crypto::hash::sha256(content));
}

// ---------------------------------------------------------------- requests

inline std::future<CurlResult> curl_async(std::string url, std::vector<std::string> extra = {}) {
  return std::async(std::launch::async,
                    [url = std::move(url), extra = std::move(extra)] { return curl(url, extra); });
}

inline std::vector<std::string> post_text(const std::string& body) {
  return {"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", body};
}

inline std::vector<std::string> post_file(const std::string& path) {
  return {"-X", "POST", "-H", "Content-Type:", "--data-binary", "@" + path};
}

inline std::string upload_path(const std::string& session_id, const std::string& file_id,
                               const std::string& token) {
  return "/api/trevalin/v2/upload?sessionId=" + session_id + "&fileId=" + file_id +
         "&token=" + token;
}

// ---------------------------------------------------------------- the owner

// The next event, which must be of type T.
template <typename T>
T expect_event(TestServer& server) {
  auto event = server.next_event();
  if (!event) throw std::runtime_error("no event arrived");
  auto* wanted = std::get_if<T>(&event->value);
  if (wanted == nullptr) {
    throw std::runtime_error("another event arrived: index " +
                             std::to_string(event->value.index()));
  }
  return std::move(*wanted);
}

// A cancel from 127.0.0.1 with an id no session has: the CancelReceived it
// raises shows that nothing was raised before it.
inline void expect_no_event_before_marker(TestServer& server) {
  const auto marker = curl(server.url("/api/trevalin/v2/cancel?sessionId=marker"), {"-X", "POST"});
  ASSERT_EQ(marker.status, 200);
  auto event = expect_event<server::ServerEventV2::CancelReceived>(server);
  EXPECT_EQ(event.session_id, "marker");
}

struct Session {
  std::string id;
  std::map<std::string, std::string> tokens;
};

// Offers `files` and accepts `accepted` (all offered ids when absent).
inline Session open_session(TestServer& server, const json& files,
                            std::optional<std::set<std::string>> accepted = std::nullopt) {
  auto answer =
      curl_async(server.url("/api/trevalin/v2/prepare-upload"), post_text(offer_body(files)));
  auto offer = expect_event<server::ServerEventV2::PrepareUpload>(server);
  if (!accepted) {
    accepted.emplace();
    for (const auto& [id, file] : offer.files) accepted->insert(id);
  }
  offer.responder.send(server::PrepareUploadDecisionV2::accept(*accepted));
  const auto response = answer.get();
  if (response.status != 200) {
    throw std::runtime_error("prepare-upload answered " + std::to_string(response.status));
  }
  const auto body = nlohmann::json::parse(response.body);
  Session session{body.at("sessionId").get<std::string>(), {}};
  for (const auto& [id, token] : body.at("files").items()) {
    session.tokens[id] = token.get<std::string>();
  }
  return session;
}

struct Upload {
  CurlResult http;
  // What `done` reported; nullopt when it was dropped unanswered.
  std::optional<server::UploadResult> done;
};

// Uploads `body_path` as `file_id` and answers the owner's event with a path
// target at `save_path`.
inline Upload upload_to(TestServer& server, const Session& session, const std::string& file_id,
                        const std::string& body_path, const std::string& save_path,
                        std::vector<std::string> extra = {}) {
  auto args = post_file(body_path);
  args.insert(args.end(), extra.begin(), extra.end());
  auto answer =
      curl_async(server.url(upload_path(session.id, file_id, session.tokens.at(file_id))), args);
  auto event = expect_event<server::ServerEventV2::FileUpload>(server);
  auto [done_sender, done_receiver] = trevalin::util::oneshot<server::UploadResult>();
  event.responder.send(server::FileUploadTarget{
      server::FileUploadTarget::Path{save_path, std::nullopt, std::move(done_sender)}});
  Upload upload;
  upload.http = answer.get();
  upload.done = trevalin::util::block_on(done_receiver.recv());
  return upload;
}

// The status of a file in the active session; nullopt when there is no
// active session or it lacks the file.
inline std::optional<server::SessionFileStatus> file_status(TestServer& server,
                                                            const std::string& file_id) {
  return server.handle().v2->session.with(
      [&](std::optional<server::SessionStateV2>& slot) -> std::optional<server::SessionFileStatus> {
        if (!slot) return std::nullopt;
        const auto* active = std::get_if<server::SessionStateV2::Active>(&slot->value);
        if (active == nullptr) return std::nullopt;
        const auto file = active->session.files.find(file_id);
        if (file == active->session.files.end()) return std::nullopt;
        return file->second.status;
      });
}

enum class Slot { Empty, Pending, Active };
inline Slot slot_state(TestServer& server) {
  return server.handle().v2->session.with([](std::optional<server::SessionStateV2>& slot) {
    if (!slot) return Slot::Empty;
    return std::holds_alternative<server::SessionStateV2::Pending>(slot->value) ? Slot::Pending
                                                                                : Slot::Active;
  });
}

inline std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Reads progress counts until `count` was reported; false when the channel
// ended before.
inline bool wait_for_progress(trevalin::util::ChannelReceiver<std::uint64_t>& progress,
                              std::uint64_t count) {
  while (auto reported = trevalin::util::block_on(progress.recv())) {
    if (*reported >= count) return *reported == count;
  }
  return false;
}

// ---------------------------------------------------------------- raw socket

// A plain TCP client for senders that stall or hang up mid-request.
class RawClient {
 public:
  RawClient(std::uint16_t port, const std::string& from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      throw std::runtime_error("bind failed");
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      throw std::runtime_error("connect failed");
    }
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient() { close(); }

  void send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<std::size_t>(n);
    }
  }

  // No more bytes from us; the server sees the connection's end.
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }

  // Everything the server sends until it closes the connection.
  std::string read_to_end() {
    std::string received;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return received;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

inline std::string post_head(const std::string& target, std::uint64_t content_length) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
         "Content-Length: " + std::to_string(content_length) + "\r\n\r\n";
}

// ---------------------------------------------------------------- children

using zelvo_test::ChildProcess;

// The server harness as a child process; every output line is one JSON
// object. It stops when its standard input ends.
class HarnessProcess : public ChildProcess {
 public:
  // `netns`: the network namespace to run in (`ip netns exec`); empty: ours.
  explicit HarnessProcess(const std::vector<std::string>& args, const std::string& netns = {})
      : ChildProcess(harness_args(args, netns)) {}

  // The next output line, or nothing when none comes within the patience.
  std::optional<json> next_line(std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    auto line = next_output_line(patience);
    if (!line) return std::nullopt;
    return json::parse(*line);
  }

  // The next line of that type; lines of other types are kept in `skipped`.
  // Events of different sources may interleave either way, so an event passed
  // over while looking for another one is still found later.
  std::optional<json> next_of_type(const std::string& type) {
    for (auto it = skipped.begin(); it != skipped.end(); ++it) {
      if ((*it)["type"] == type) {
        json found = std::move(*it);
        skipped.erase(it);
        return found;
      }
    }
    while (auto line = next_line()) {
      if ((*line)["type"] == type) return line;
      skipped.push_back(std::move(*line));
    }
    return std::nullopt;
  }

  std::vector<json> skipped;

 private:
  static std::vector<std::string> harness_args(const std::vector<std::string>& args,
                                               const std::string& netns) {
    std::vector<std::string> all;
    if (!netns.empty()) all = {"ip", "netns", "exec", netns};
    all.emplace_back(ZELVO_BINARY_DIR "/tools/server_harness");
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
};

inline json harness_config(bool verify_checksums = true) {
  return json{{"port", 0},
              {"alias", "Receiver"},
              {"deviceModel", nullptr},
              {"deviceType", "DESKTOP"},
              {"fingerprint", "RECEIVER-FP"},
              {"verifyChecksums", verify_checksums},
              {"webMode", "disabled"}};
}

}  // namespace receive_test
