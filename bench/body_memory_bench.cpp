// Memory of the receiving server while peers hold large JSON bodies open:
// 64 connections each send all but the last byte of a 16 MiB prepare-upload
// body and then wait. Prints the server's resident memory at the start, its
// peak while the attack runs, and 10 s after the connections closed, next to
// the baseline of one legitimate 12 MiB prepare-upload on an idle server,
// measured in the same run; and whether a legitimate 12 MiB prepare-upload
// from another address succeeds while the attack runs. Asserts nothing.
//
//   body_memory_bench [server_harness]
//
// The harness defaults to ../tools/server_harness beside this program. The
// run happens in a network namespace of its own (loopback only); the attack
// comes from one loopback address in the first round (the per-address limit
// of connections does not apply there) and from eight in the second.

#include "bench_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kDeclared = 16 * kMiB;
constexpr int kAttackConnections = 64;

// The server harness as a child process: its standard input held open (the
// server stops when it ends), its standard output drained by a thread.
class Harness {
 public:
  explicit Harness(const std::string& path) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    const std::string config =
        R"({"port":0,"alias":"Bench","deviceModel":null,"deviceType":"DESKTOP",)"
        R"("fingerprint":"BENCH","verifyChecksums":false,"webMode":"disabled"})";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl(path.c_str(), path.c_str(), "--config", config.c_str(), "--policy", "accept-all",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    std::string first;
    char c = 0;
    while (::read(stdout_, &c, 1) == 1 && c != '\n') first.push_back(c);
    const auto at = first.find("\"port\":");
    if (first.find("\"started\"") == std::string::npos || at == std::string::npos) {
      throw std::runtime_error("the harness did not start: " + first);
    }
    port_ = static_cast<std::uint16_t>(std::stoi(first.substr(at + 7)));
    drain_ = std::thread([fd = stdout_] {
      char buffer[4096];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
    });
  }
  ~Harness() {
    ::close(stdin_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    drain_.join();
    ::close(stdout_);
  }

  std::uint16_t port() const { return port_; }

  // Resident memory now, and its peak since the last reset, in KiB.
  long rss_kib() const { return status_field("VmRSS:"); }
  long peak_kib() const { return status_field("VmHWM:"); }
  void reset_peak() const {
    std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5";
  }

 private:
  long status_field(const std::string& name) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
    }
    return -1;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::uint16_t port_ = 0;
  std::thread drain_;
};

int connect_from(const std::string& from, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string head_for(std::size_t length) {
  return "POST /api/trevalin/v2/prepare-upload HTTP/1.1\r\nHost: bench\r\nContent-Type: "
         "application/json\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

// A valid offer of one text whose preview makes the body `size` bytes long.
std::string legitimate_offer(std::size_t size) {
  const std::string start =
      R"({"info":{"alias":"Peer","version":"2.1","deviceModel":"Laptop","deviceType":"mobile",)"
      R"("fingerprint":"PEER","port":53317,"protocol":"http","download":false},)"
      R"("files":{"t":{"id":"t","fileName":"note.txt","size":1,"fileType":"text/plain",)"
      R"("preview":")";
  const std::string end = R"("}}})";
  return start + std::string(size - start.size() - end.size(), 'n') + end;
}

// One answer with its content-length body.
std::string read_answer(int fd) {
  std::string answer;
  char buffer[4096];
  for (;;) {
    const auto end = answer.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::size_t length = 0;
      const auto field = answer.find("ontent-Length: ");
      if (field != std::string::npos && field < end) length = std::stoul(answer.substr(field + 15));
      if (answer.size() >= end + 4 + length) return answer;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return answer;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
}

// One legitimate prepare-upload: its status and how long it took.
struct Offered {
  int status = 0;
  double seconds = 0;
};
Offered offer_from(const std::string& from, std::uint16_t port, const std::string& body) {
  Offered result;
  const auto started = Clock::now();
  const int fd = connect_from(from, port);
  if (fd < 0) return result;
  const std::string head = head_for(body.size());
  // A refusal may come before the body is taken; it is read all the same.
  if (send_all(fd, head.data(), head.size())) {
    send_all(fd, body.data(), body.size());
    const std::string answer = read_answer(fd);
    if (answer.rfind("HTTP/1.1 ", 0) == 0) result.status = std::stoi(answer.substr(9, 3));
    result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // The session the owner accepted is cancelled, so the next offer is
    // taken too.
    const auto at = answer.find("\"sessionId\":\"");
    if (at != std::string::npos) {
      const auto id = answer.substr(at + 13, 36);
      const std::string cancel = "POST /api/trevalin/v2/cancel?sessionId=" + id +
                                 " HTTP/1.1\r\nHost: bench\r\nContent-Length: 0\r\n\r\n";
      if (send_all(fd, cancel.data(), cancel.size())) read_answer(fd);
    }
  }
  ::close(fd);
  return result;
}

// The attack: each connection sends all but the last byte of its declared
// body, then holds the connection until told to stop.
class HeldBodies {
 public:
  HeldBodies(std::uint16_t port, int addresses) {
    static const std::string filler(kDeclared - 1, ' ');
    for (int i = 0; i < kAttackConnections; ++i) {
      const std::string from = "127.0.0." + std::to_string(1 + i % addresses);
      threads_.emplace_back([this, from, port] {
        const int fd = connect_from(from, port);
        if (fd < 0) {
          ++refused_;
          return;
        }
        const std::string head = head_for(kDeclared);
        const bool sent = send_all(fd, head.data(), head.size()) &&
                          send_all(fd, filler.data(), filler.size());
        (sent ? held_ : refused_)++;
        ++settled_;
        while (!stop_) std::this_thread::sleep_for(20ms);
        ::close(fd);
      });
    }
  }
  ~HeldBodies() { stop(); }
  void stop() {
    stop_ = true;
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  int settled() const { return settled_ + 0; }
  int held() const { return held_; }
  int refused() const { return refused_; }

 private:
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int> settled_{0};
  std::atomic<int> held_{0};
  std::atomic<int> refused_{0};
};

void round_with_attack(Harness& harness, int addresses, const std::string& offer) {
  std::printf("\nattack from %d address%s (%d connections, %zu of %zu bytes each):\n", addresses,
              addresses == 1 ? "" : "es", kAttackConnections, kDeclared - 1, kDeclared);
  const long start = harness.rss_kib();
  harness.reset_peak();
  HeldBodies attack(harness.port(), addresses);
  // Until every sender has sent all it will, or was cut off.
  const auto until = Clock::now() + 60s;
  while (attack.settled() + attack.refused() < kAttackConnections && Clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(1s);
  const auto legit = offer_from("127.0.0.200", harness.port(), offer);
  std::this_thread::sleep_for(2s);
  const long peak = harness.peak_kib();
  const int held = attack.held();
  attack.stop();
  std::this_thread::sleep_for(10s);
  const long after = harness.rss_kib();
  std::printf("  bodies sent whole %d, cut off %d\n", held, attack.refused());
  std::printf("  resident: start %.1f MiB, peak %.1f MiB, 10 s after close %.1f MiB (%+.1f)\n",
              start / 1024.0, peak / 1024.0, after / 1024.0, (after - start) / 1024.0);
  std::printf("  legitimate 12 MiB prepare-upload from another address: %d in %.2f s\n",
              legit.status, legit.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::enter_private_network()) {
    std::fprintf(stderr, "no private network namespace\n");
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const std::string harness_path =
      argc > 1 ? argv[1]
               : (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
                  "tools" / "server_harness")
                     .string();
  // Every 127.0.0.x is a loopback address of this namespace.
  const std::string offer = legitimate_offer(12 * kMiB);

  Harness harness(harness_path);
  offer_from("127.0.0.200", harness.port(), "{}");
  std::this_thread::sleep_for(1s);

  // Baseline: one legitimate 12 MiB offer on an idle server.
  const long idle = harness.rss_kib();
  harness.reset_peak();
  const auto alone = offer_from("127.0.0.200", harness.port(), offer);
  std::this_thread::sleep_for(2s);
  const long alone_peak = harness.peak_kib();
  std::this_thread::sleep_for(8s);
  std::printf("baseline, one legitimate 12 MiB prepare-upload on an idle server:\n");
  std::printf("  %d in %.2f s; resident: start %.1f MiB, peak %.1f MiB, 10 s after %.1f MiB\n",
              alone.status, alone.seconds, idle / 1024.0, alone_peak / 1024.0,
              harness.rss_kib() / 1024.0);

  round_with_attack(harness, 1, offer);
  round_with_attack(harness, 8, offer);
  return 0;
}
