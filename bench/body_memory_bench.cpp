// Memory of the receiving server while peers hold large JSON bodies open:
// 64 connections each send all but the last byte of a 16 MiB prepare-upload
// body and then wait. Prints, per round, the server's resident memory at the
// start, its peak while the attack runs, and 10 s after the connections
// closed, next to the baseline of one legitimate 12 MiB prepare-upload on an
// idle server, measured in the same run; and the answer to a legitimate
// 12 MiB prepare-upload from another address while the attack runs. The
// offer comes once the held bodies have been silent long enough to give
// their memory up to it. Asserts nothing.
//
//   body_memory_bench [server_harness]
//
// The harness defaults to ../tools/server_harness beside this program. The
// run happens in a network namespace of its own (loopback only); the attack
// comes from 1, 8 and 24 loopback addresses in turn (the per-address limit of
// connections does not apply to loopback, the per-address share of the body
// memory does).

#include "bench_support.hpp"

#include <trevalin/http/server/transport/body_budget.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

using bench::connect_from;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kDeclared = 16 * kMiB;
constexpr int kAttackConnections = 64;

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
  return "POST /api/trevalin/v2/prepare-upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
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
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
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
        // Closed by the server meanwhile (to make room for another body)?
        char byte = 0;
        const ssize_t got = sent ? ::recv(fd, &byte, 1, MSG_DONTWAIT) : -1;
        if (sent && (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))) ++closed_;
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
  // Bodies sent whole whose connection the server closed later; known once
  // stopped.
  int closed() const { return closed_; }

 private:
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int> settled_{0};
  std::atomic<int> held_{0};
  std::atomic<int> refused_{0};
  std::atomic<int> closed_{0};
};

struct Round {
  int addresses = 0;
  int held = 0;
  int cut_off = 0;
  int closed = 0;
  long start = 0;
  long peak = 0;
  long after = 0;
  Offered legit;
};

Round round_with_attack(bench::Harness& harness, int addresses, const std::string& offer) {
  Round round;
  round.addresses = addresses;
  round.start = harness.rss_kib();
  harness.reset_peak();
  HeldBodies attack(harness.port(), addresses);
  // Until every sender has sent all it will, or was cut off.
  const auto until = Clock::now() + 60s;
  while (attack.settled() + attack.refused() < kAttackConnections && Clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  // The held bodies fall silent for longer than a body may before its
  // memory goes to a newer one.
  std::this_thread::sleep_for(trevalin::http::server::body_budget::BodyBudget::kDefaultStalledAfter +
                              1s);
  round.legit = offer_from("127.0.0.200", harness.port(), offer);
  std::this_thread::sleep_for(2s);
  round.peak = harness.peak_kib();
  round.held = attack.held();
  round.cut_off = attack.refused();
  attack.stop();
  round.closed = attack.closed();
  std::this_thread::sleep_for(10s);
  round.after = harness.rss_kib();
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::enter_private_network()) {
    std::fprintf(stderr, "no private network namespace\n");
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const std::string harness_path = argc > 1 ? argv[1] : bench::default_harness_path();
  // Every 127.0.0.x is a loopback address of this namespace.
  const std::string offer = legitimate_offer(12 * kMiB);

  bench::Harness harness(harness_path,
                         R"({"port":0,"alias":"Bench","deviceModel":null,"deviceType":"DESKTOP",)"
                         R"("fingerprint":"BENCH","verifyChecksums":false,"webMode":"disabled"})");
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

  std::vector<Round> rounds;
  for (const int addresses : {1, 8, 24}) rounds.push_back(round_with_attack(harness, addresses, offer));

  std::printf("\nattacks: %d connections, each sends %zu of %zu declared bytes, then waits\n",
              kAttackConnections, kDeclared - 1, kDeclared);
  std::printf("%-9s %-10s %-7s %-7s %-9s %-9s %-14s %-7s %-s\n", "addresses", "sent whole",
              "cut off", "closed", "start MiB", "peak MiB", "10 s after MiB", "change",
              "12 MiB offer from another address");
  for (const auto& r : rounds) {
    std::printf("%-9d %-10d %-7d %-7d %-9.1f %-9.1f %-14.1f %-+7.1f %d in %.2f s\n", r.addresses,
                r.held, r.cut_off, r.closed, r.start / 1024.0, r.peak / 1024.0,
                r.after / 1024.0, (r.after - r.start) / 1024.0, r.legit.status, r.legit.seconds);
  }
  std::printf("(sent whole: bodies sent but for their last byte; cut off: refused or closed while "
              "sent; closed: sent whole, then closed by the server)\n");
  return 0;
}
