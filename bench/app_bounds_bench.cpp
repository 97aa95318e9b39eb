// What hostile peers can make the application keep: the store of a real
// application state (quick save on, plain HTTP, as a new user runs it) on
// loopback, fed by raw HTTP requests.
//
//   app_bounds_bench [--registers N] [--loud-registers M]
//
// 1. The offer of 50 empty files from a sender named with 4 MiB, then the
//    largest offer the bounds let through (every text of the sender at its
//    bound, 50 empty files with names at their bound), received whole by
//    quick save: the answers, the settings file's size, and the time to start
//    again over that file (loading settings and history, and a whole store
//    until its server runs).
// 2. N registers (100,000 by default) with fresh fingerprints and every text
//    at its bound, then M (10,000) with aliases of 60 KB, which are cut to the
//    bound, over plain HTTP: the process's
//    resident memory before and after, the devices the engine holds, the
//    time to list them, and the time the server takes to answer an info
//    request afterwards.
//
// Runs in a network namespace of its own (root or user namespaces), so the
// store's server is reachable only on loopback.
#include "app_bench_support.hpp"
#include "bench_support.hpp"

#include "settings/app_preferences.h"
#include "platform/key_store.h"
#include "platform/user_defaults.h"
#include "store/zelvo_store.hpp"

#include <zelvo.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace zelvo;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// The engine's bounds, in bytes (trevalin/model/limits.hpp).
constexpr std::size_t kAlias = 256;
constexpr std::size_t kModel = 256;
constexpr std::size_t kVersion = 64;
constexpr std::size_t kFingerprint = 256;
constexpr std::size_t kFileName = 8192;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

using bench::waitUntil;

// Runs `work` on a thread of its own while the GUI thread goes on turning: the
// store answers offers there.
template <typename Work>
auto offThread(Work work) -> decltype(work()) {
  using Result = decltype(work());
  std::optional<Result> result;
  std::atomic<bool> done{false};
  std::thread thread([&] {
    result.emplace(work());
    done = true;
  });
  waitUntil([&] { return done.load(); }, 3600000);
  thread.join();
  return std::move(*result);
}

// ---- a plain HTTP/1.1 client on one kept-alive connection ------------------------

struct Answer {
  int status = 0;
  std::string body;
};

class Connection {
 public:
  explicit Connection(std::uint16_t port) : port_(port) {}
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Answer request(const std::string& method, const std::string& target, const std::string& body) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0) fd_ = bench::connect_from("127.0.0.1", port_);
      if (fd_ < 0) return {};
      std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      if (!body.empty() || method == "POST") {
        head += "Content-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n";
      }
      head += "\r\n";
      if (send_all(head) && send_all(body)) {
        if (auto answer = read_answer()) return *answer;
      }
      close();
    }
    return {};
  }

 private:
  bool send_all(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::optional<Answer> read_answer() {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    const std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    Answer answer;
    if (head.size() < 12) return std::nullopt;
    answer.status = std::atoi(head.c_str() + 9);
    std::size_t length = 0;
    for (std::size_t at = 0; at != std::string::npos;) {
      const auto next = head.find("\r\n", at);
      std::string line = head.substr(at, next == std::string::npos ? std::string::npos : next - at);
      for (auto& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (line.rfind("content-length:", 0) == 0) length = std::stoul(line.substr(15));
      at = next == std::string::npos ? next : next + 2;
    }
    while (buffer_.size() < length) {
      if (!fill()) return std::nullopt;
    }
    answer.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return answer;
  }

  bool fill() {
    char chunk[16384];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }

  std::uint16_t port_;
  int fd_ = -1;
  std::string buffer_;
};

// ---- the application's state --------------------------------------------------------

std::shared_ptr<AppPreferences> preferences_in(const QTemporaryDir& dir) {
  return std::make_shared<AppPreferences>(
      std::make_shared<platform::UserDefaults>(dir.filePath("settings.cbor")),
      std::make_shared<platform::KeyFile>(dir.filePath("device-key.pem")), nullptr);
}

std::unique_ptr<ZelvoStore> start_store(const QTemporaryDir& dir) {
  // As a new user runs it, only with the save folder in the bench's own.
  auto prefs = preferences_in(dir);
  AppSettings settings = prefs->loadSettings();
  settings.saveDirectoryPath = dir.filePath("received");
  settings.quickSave = QuickSaveMode::on;
  settings.useHttps = false;
  prefs->saveSettings(settings);
  ZelvoStoreEnvironment environment;
  environment.preferences = prefs;
  environment.localAddresses = [] { return QStringList{QStringLiteral("127.0.0.1")}; };
  environment.discoveryWhitelist = QStringList{QStringLiteral("127.0.0.1")};
  environment.followSystemColorScheme = false;
  auto store = std::make_unique<ZelvoStore>(std::move(environment));
  if (!waitUntil([&] { return store->serverRunning() && store->serverHandle() > 0; }, 60000)) {
    std::fprintf(stderr, "the store's server did not start\n");
    std::exit(1);
  }
  return store;
}

json info(const std::string& alias, const std::string& model, const std::string& version,
          const std::string& fingerprint) {
  return {{"alias", alias},
          {"version", version},
          {"deviceModel", model},
          {"deviceType", "desktop"},
          {"fingerprint", fingerprint},
          {"port", 9},
          {"protocol", "http"},
          {"download", false}};
}

// An offer of 50 empty files; the answer to it, and when accepted, the
// uploads.
Answer offer(Connection& connection, const json& sender, std::size_t name_bytes) {
  json files = json::object();
  for (int n = 0; n < 50; ++n) {
    const std::string id = "f" + std::to_string(n);
    std::string name = id + "-";
    name += std::string(name_bytes - name.size() - 4, 'n') + ".txt";
    files[id] = {{"id", id}, {"fileName", name}, {"size", 0}, {"fileType", "text/plain"}};
  }
  const Answer answer = connection.request(
      "POST", "/api/trevalin/v2/prepare-upload", json{{"info", sender}, {"files", files}}.dump());
  if (answer.status != 200) return answer;
  const json accepted = json::parse(answer.body);
  for (const auto& [id, token] : accepted["files"].items()) {
    connection.request("POST",
                       "/api/trevalin/v2/upload?sessionId=" +
                           accepted["sessionId"].get<std::string>() + "&fileId=" + id +
                           "&token=" + token.get<std::string>(),
                       "");
  }
  return answer;
}

void hostile_offers(const QTemporaryDir& dir) {
  std::printf("== offers ==\n");
  auto store = start_store(dir);
  {
    Connection connection(static_cast<std::uint16_t>(store->boundPort()));
    Answer loud = offThread([&] {
      return offer(connection, info(std::string(4 << 20, 'A'), "Laptop", "2.1", "LOUD"), 8);
    });
    std::printf("offer of 50 files from a sender named with 4 MiB: %d %s\n", loud.status,
                loud.body.c_str());
    Answer widest = offThread([&] {
      return offer(connection,
                   info(std::string(kAlias, 'A'), std::string(kModel, 'M'),
                        std::string(kVersion, '2'), std::string(kFingerprint, 'F')),
                   kFileName);
    });
    std::printf("offer of 50 files with every text at its bound: %d\n", widest.status);
  }
  waitUntil([&] { return store->history().size() >= 50; }, 30000);
  std::printf("history entries: %lld\n", static_cast<long long>(store->history().size()));
  store->shutdown();
  store.reset();

  const QString settings = dir.filePath("settings.cbor");
  std::printf("settings file: %lld bytes\n", static_cast<long long>(QFileInfo(settings).size()));
  auto start = Clock::now();
  {
    auto prefs = preferences_in(dir);
    const auto loaded = prefs->loadSettings();
    const auto history = prefs->loadHistory();
    std::printf("loading settings and a history of %lld entries: %.1f ms\n",
                static_cast<long long>(history.size()), seconds_since(start) * 1000);
  }
  start = Clock::now();
  store = start_store(dir);
  std::printf("start of a store over that file until its server runs: %.1f ms\n",
              seconds_since(start) * 1000);
  store->shutdown();
}

std::size_t held_devices(ZelvoStore& store, double& list_ms) {
  const auto start = Clock::now();
  char* text = zelvo_discovery_devices(store.discoveryHandle());
  const std::size_t count = json::parse(text).size();
  zelvo_free_string(text);
  list_ms = seconds_since(start) * 1000;
  return count;
}

void register_flood(const QTemporaryDir& dir, int registers, int loud_registers) {
  std::printf("== registers ==\n");
  auto store = start_store(dir);
  const auto port = static_cast<std::uint16_t>(store->boundPort());
  waitUntil([&] { return store->discoveryHandle() > 0; }, 30000);
  // Settle: the first refresh and announcement of the store.
  waitUntil([] { return false; }, 2000);
  const double before = rss_mib();
  std::printf("resident before: %.1f MiB\n", before);

  for (const std::size_t alias_bytes : {kAlias, std::size_t(60'000)}) {
    const int count = alias_bytes == kAlias ? registers : loud_registers;
    const int threads = 4;
    std::atomic<int> ok{0}, refused{0}, failed{0};
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
      senders.emplace_back([&, t] {
        Connection connection(port);
        for (int n = t; n < count; n += threads) {
          char fingerprint[32];
          std::snprintf(fingerprint, sizeof fingerprint, "%zu-%08d-", alias_bytes, n);
          std::string claimed = fingerprint;
          claimed += std::string(kFingerprint - claimed.size(), 'F');
          const std::string body =
              info(std::string(alias_bytes, 'A'), std::string(kModel, 'M'),
                   std::string(kVersion, '2'), claimed)
                  .dump();
          const int status = connection.request("POST", "/api/trevalin/v2/register", body).status;
          (status == 200 ? ok : status == 400 ? refused : failed).fetch_add(1);
        }
      });
    }
    std::thread joiner([&] {
      for (auto& sender : senders) sender.join();
      done = true;
    });
    waitUntil([&] { return done.load(); }, 3600000);
    joiner.join();
    const double took = seconds_since(start);
    // Let the events still on their way reach the store.
    waitUntil([] { return false; }, 3000);
    double list_ms = 0;
    const std::size_t held = held_devices(*store, list_ms);
    const auto asked = Clock::now();
    const int status = offThread([&] {
      Connection probe(port);
      return probe.request("GET", "/api/trevalin/v2/info", "").status;
    });
    const double info_ms = seconds_since(asked) * 1000;
    std::printf(
        "%d registers with aliases of %zu bytes in %.1f s: %d answered 200, %d refused, %d failed;"
        " resident %.1f MiB (+%.1f MiB); devices listed %zu in %.1f ms; shown by the store %lld;"
        " info answered %d in %.1f ms\n",
        count, alias_bytes, took, ok.load(), refused.load(), failed.load(), rss_mib(),
        rss_mib() - before, held, list_ms,
        static_cast<long long>(store->nearbyDevices().size()), status, info_ms);
  }
  store->shutdown();
}

}  // namespace

int main(int argc, char** argv) {
  // Each figure shows as soon as it is known.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int registers = 100000;
  int loud_registers = 10000;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--registers") {
      registers = std::atoi(argv[++i]);
    } else if (option == "--loud-registers") {
      loud_registers = std::atoi(argv[++i]);
    }
  }
  if (!bench::enter_private_network()) {
    std::fprintf(stderr, "needs a network namespace of its own (root or user namespaces)\n");
    return 1;
  }
  QCoreApplication app(argc, argv);
  {
    QTemporaryDir dir;
    hostile_offers(dir);
  }
  {
    QTemporaryDir dir;
    register_flood(dir, registers, loud_registers);
  }
  return 0;
}
