// With every file descriptor of the process taken, the engine's starts and
// sends fail with an error result and the process goes on; once descriptors
// are free again, the same engine starts servers and sends as before.
#include "capi_test_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>

using namespace capi_test;
namespace fs = std::filesystem;

// UndefinedBehaviorSanitizer checks an object's dynamic type, the first time
// it meets it, by copying the type's memory through a pipe; with every
// descriptor taken there is no pipe, and the check reports any object as
// broken. Those checks are suppressed in this process (the file names every
// source); every other check stays fatal, and the other tests keep this one.
extern "C" __attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return "halt_on_error=1:suppressions=" ZELVO_TEST_UBSAN_SUPPRESSIONS;
}

namespace {

// Lowers the process's descriptor limit and takes every descriptor still
// free below it; gives them back and restores the limit when it goes.
class DescriptorsTaken {
 public:
  DescriptorsTaken() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 512);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) taken_.push_back(null);
    for (;;) {
      const int fd = null < 0 ? -1 : ::fcntl(null, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) {
        EXPECT_EQ(errno, EMFILE) << "no descriptor could be taken";
        break;
      }
      taken_.push_back(fd);
    }
  }
  ~DescriptorsTaken() { release(); }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

  void release() {
    for (const int fd : taken_) ::close(fd);
    taken_.clear();
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// A receiving server that accepts every offered file into its folder.
struct Receiver {
  fs::path dir;
  Recorder events;
  std::atomic<std::int64_t> handle{-1};
  int port = 0;

  // Never destroyed: events may still arrive after the stop.
  static Receiver& start(bool https, const nlohmann::json& identity) {
    static auto* receivers = new std::deque<Receiver>();
    auto& self = receivers->emplace_back();
    char name[] = "/tmp/zelvo-fdlimit-XXXXXX";
    self.dir = mkdtemp(name);
    nlohmann::json extra = {{"alias", "Receiver"}, {"fingerprint", identity["fingerprint"]}};
    if (https) {
      extra["certificate"] = identity["certificate"];
      extra["privateKey"] = identity["privateKey"];
    }
    auto started = take(zelvo_start_server(server_config(extra).dump().c_str(),
                                           &Receiver::callback, &self));
    EXPECT_TRUE(started.contains("handle")) << started;
    self.handle = started.value("handle", -1);
    self.port = started.value("port", 0);
    return self;
  }

  static void callback(const char* json, void* ctx) {
    auto* self = static_cast<Receiver*>(ctx);
    Recorder::callback(json, &self->events);
    auto event = nlohmann::json::parse(json);
    const std::string session = event.value("sessionId", "");
    if (event["type"] == "prepareUpload") {
      nlohmann::json ids = nlohmann::json::array();
      for (auto& [id, file] : event["files"].items()) ids.push_back(id);
      zelvo_respond_prepare_upload(self->handle, session.c_str(), ids.dump().c_str());
    } else if (event["type"] == "fileUpload") {
      const std::string path = (self->dir / std::string(event["file"]["fileName"])).string();
      zelvo_respond_file_upload(self->handle, session.c_str(),
                                std::string(event["fileId"]).c_str(), path.c_str());
    }
  }
};

nlohmann::json target(const nlohmann::json& me, const Receiver& receiver, bool https) {
  return {{"privateKey", me["privateKey"]},
          {"cert", me["certificate"]},
          {"protocol", https ? "HTTPS" : "HTTP"},
          {"ip", "127.0.0.1"},
          {"port", receiver.port}};
}

nlohmann::json prepare_request(const nlohmann::json& me, const Receiver& receiver, bool https,
                               const std::string& name, std::size_t size) {
  auto request = target(me, receiver, https);
  request["info"] = {{"alias", "Sender"}, {"version", "2.1"}, {"token", me["fingerprint"]},
                     {"port", 53317}, {"protocol", "HTTPS"}};
  request["files"] = {{"f", {{"id", "f"}, {"fileName", name}, {"size", size},
                             {"fileType", "application/octet-stream"}}}};
  request["timeoutMs"] = 30000;
  return request;
}

nlohmann::json upload_request(const nlohmann::json& me, const Receiver& receiver, bool https,
                              const nlohmann::json& prepared, const std::string& path,
                              std::size_t size) {
  auto request = target(me, receiver, https);
  request["sessionId"] = prepared.value("sessionId", "none");
  request["fileId"] = "f";
  request["token"] = prepared.contains("files") && prepared["files"].is_object()
                         ? prepared["files"].value("f", "none")
                         : "none";
  request["path"] = path;
  request["contentLength"] = size;
  return request;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool mentions_descriptors(const nlohmann::json& result) {
  return result.contains("error") &&
         result["error"].get<std::string>().find("Too many open files") != std::string::npos;
}

TEST(DescriptorLimit, StartsAndSendsFailWithAnErrorAndTheEngineWorksAgain) {
  zelvo_init();
  const auto me = take(zelvo_generate_security_context());
  const auto peer = take(zelvo_generate_security_context());
  auto& plain = Receiver::start(false, peer);
  auto& tls = Receiver::start(true, peer);
  char name[] = "/tmp/zelvo-fdlimit-src-XXXXXX";
  const fs::path src = mkdtemp(name);
  const std::string content(300000, 'x');
  std::ofstream(src / "data.bin", std::ios::binary) << content;
  const auto source = (src / "data.bin").string();

  std::int64_t limited_discovery = -1;
  {
    DescriptorsTaken taken;
    auto server = take(zelvo_start_server(server_config().dump().c_str(), &Recorder::callback,
                                          &new_recorder()));
    EXPECT_TRUE(mentions_descriptors(server)) << server;

    for (const bool https : {false, true}) {
      auto& receiver = https ? tls : plain;
      auto prepared = take(zelvo_send_prepare_upload(
          prepare_request(me, receiver, https, "data.bin", content.size()).dump().c_str(), -1));
      EXPECT_TRUE(mentions_descriptors(prepared)) << prepared;
      EXPECT_EQ(prepared["unreachable"], true) << prepared;
      EXPECT_EQ(prepared["statusCode"], nullptr) << prepared;

      auto uploaded = take(zelvo_send_upload_file(
          upload_request(me, receiver, https, prepared, source, content.size()).dump().c_str(),
          -1, nullptr, nullptr));
      EXPECT_TRUE(uploaded.contains("error")) << uploaded;
      EXPECT_FALSE(uploaded.contains("ok")) << uploaded;
    }

    auto hashed = take(zelvo_hash_file(source.c_str(), -1, nullptr, nullptr));
    EXPECT_TRUE(mentions_descriptors(hashed)) << hashed;

    // A discovery instance starts all the same, only without multicast (no
    // socket can be bound); what it does on the network fails.
    auto limited = take(zelvo_start_discovery(discovery_config(me).dump().c_str(),
                                              &Recorder::callback, &new_recorder()));
    ASSERT_TRUE(limited.contains("handle")) << limited;
    limited_discovery = limited["handle"];
    auto probed = take(zelvo_discovery_probe(limited_discovery, "127.0.0.1", plain.port, "http"));
    EXPECT_TRUE(mentions_descriptors(probed)) << probed;
  }

  // Descriptors free again: the same engine starts, sends and discovers.
  auto server = take(zelvo_start_server(server_config().dump().c_str(), &Recorder::callback,
                                        &new_recorder()));
  ASSERT_TRUE(server.contains("handle")) << server;
  zelvo_stop_server(server["handle"]);

  for (const bool https : {false, true}) {
    auto& receiver = https ? tls : plain;
    const std::string file_name = https ? "tls.bin" : "plain.bin";
    auto prepared = take(zelvo_send_prepare_upload(
        prepare_request(me, receiver, https, file_name, content.size()).dump().c_str(), -1));
    ASSERT_EQ(prepared["statusCode"], 200) << prepared;
    auto uploaded = take(zelvo_send_upload_file(
        upload_request(me, receiver, https, prepared, source, content.size()).dump().c_str(), -1,
        nullptr, nullptr));
    EXPECT_EQ(uploaded, nlohmann::json({{"ok", true}})) << uploaded;
    ASSERT_TRUE(receiver.events.wait_for_type("receiveFileResult"));
    EXPECT_EQ(read_file(receiver.dir / file_name), content);
  }

  auto probed = take(zelvo_discovery_probe(limited_discovery, "127.0.0.1", plain.port, "http"));
  EXPECT_EQ(probed["device"]["alias"], "Receiver") << probed;
  zelvo_stop_discovery(limited_discovery);
  auto discovery = take(zelvo_start_discovery(discovery_config(me).dump().c_str(),
                                              &Recorder::callback, &new_recorder()));
  ASSERT_TRUE(discovery.contains("handle")) << discovery;
  probed = take(zelvo_discovery_probe(discovery["handle"], "127.0.0.1", tls.port, "https"));
  EXPECT_EQ(probed["device"]["alias"], "Receiver") << probed;
  zelvo_stop_discovery(discovery["handle"]);

  for (Receiver* receiver : {&plain, &tls}) {
    zelvo_stop_server(receiver->handle);
    fs::remove_all(receiver->dir);
  }
  fs::remove_all(src);
}

// A connection that arrives while the server cannot accept it waits in the
// queue and is served once a descriptor is free.
TEST(DescriptorLimit, ServerAcceptsAgainOnceADescriptorIsFree) {
  const auto me = take(zelvo_generate_security_context());
  auto& receiver = Receiver::start(false, me);
  // Made before the descriptors run out; connecting needs none.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(receiver.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request =
      "GET /api/trevalin/v2/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  {
    DescriptorsTaken taken;
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    // The server tries and fails to accept meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  timeval wait{20, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(client);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("\"alias\":\"Receiver\""), std::string::npos) << answer;
  zelvo_stop_server(receiver.handle);
}

}  // namespace
