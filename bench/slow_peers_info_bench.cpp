// Answer times of the info route while slow peers hold connections: 200
// connections from 24 addresses each send one byte of a request header every
// 5 s and reconnect whenever they are closed. A client of another address
// asks for the info route once a second, each time on a new connection, and
// times the answer (connect to the answer's first byte, and to its end);
// every round takes the same number of requests without the attack first and
// then with it, so both are measured in the same run. Prints per round the
// longest, median and 95th percentile answer times of both, their ratio, and
// how many requests failed. Asserts nothing.
//
//   slow_peers_info_bench [rounds] [requests per phase] [server_harness]
//
// Defaults: 2 rounds of 15 requests; the harness is ../tools/server_harness
// beside this program. The run happens in a network namespace of its own: a
// veth pair carries the server's address on one end, the attackers' and the
// client's on the other.

#include "bench_support.hpp"
#include "../engine/core/tests/slow_header_attack.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace slow_peers;

constexpr const char* kClientAddress = "192.0.2.100";
constexpr auto kAttackPace = 5s;

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool private_addresses() {
  if (!run("ip link add zelvo-srv type veth peer name zelvo-peers") ||
      !run("ip link set zelvo-srv up") || !run("ip link set zelvo-peers up") ||
      !run(std::string("ip addr add ") + kServerAddress + "/24 dev zelvo-srv") ||
      !run(std::string("ip addr add ") + kClientAddress + "/32 dev zelvo-peers")) {
    return false;
  }
  for (int i = 0; i < kAttackAddresses; ++i) {
    if (!run("ip addr add " + attack_address(i) + "/32 dev zelvo-peers")) return false;
  }
  return true;
}

int socket_from(const std::string& from, int flags) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

sockaddr_in server_endpoint(std::uint16_t port) {
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  ::inet_pton(AF_INET, kServerAddress, &remote.sin_addr);
  return remote;
}

// One info request on a new connection: seconds to the answer's first byte
// and to its end; negative when it failed (no whole 200 answer in 10 s).
struct Timing {
  double first_byte = -1;
  double whole = -1;
};

Timing ask_info(std::uint16_t port) {
  Timing timing;
  const auto started = Clock::now();
  const int fd = socket_from(kClientAddress, 0);
  if (fd < 0) return timing;
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const auto remote = server_endpoint(port);
  static constexpr std::string_view kRequest =
      "GET /api/trevalin/v2/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 ||
      ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(kRequest.size())) {
    ::close(fd);
    return timing;
  }
  std::string answer;
  char buffer[4096];
  double first_byte = -1;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    if (first_byte < 0) first_byte = std::chrono::duration<double>(Clock::now() - started).count();
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (answer.rfind("HTTP/1.1 200 ", 0) == 0 && answer.find("\"alias\"") != std::string::npos) {
    timing.first_byte = first_byte;
    timing.whole = std::chrono::duration<double>(Clock::now() - started).count();
  }
  return timing;
}

struct Summary {
  double max = 0;
  double p50 = 0;
  double p95 = 0;
  int failed = 0;
  int slow = 0;  // one second or more
};

Summary summarise(const std::vector<Timing>& timings) {
  Summary summary;
  std::vector<double> times;
  for (const auto& t : timings) {
    if (t.whole < 0) {
      ++summary.failed;
      continue;
    }
    times.push_back(t.whole);
    if (t.whole >= 1.0) ++summary.slow;
  }
  if (times.empty()) return summary;
  std::sort(times.begin(), times.end());
  const auto at = [&](double q) {
    const auto index = static_cast<std::size_t>(q * static_cast<double>(times.size() - 1) + 0.5);
    return times[std::min(index, times.size() - 1)];
  };
  summary.max = times.back();
  summary.p50 = at(0.5);
  summary.p95 = at(0.95);
  return summary;
}

// `count` requests, one a second.
std::vector<Timing> ask_once_a_second(std::uint16_t port, int count) {
  std::vector<Timing> timings;
  auto next = Clock::now();
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_until(next);
    next += 1s;
    timings.push_back(ask_info(port));
  }
  return timings;
}

void print_times(const char* what, const std::vector<Timing>& timings) {
  std::printf("  %-14s", what);
  for (const auto& t : timings) {
    if (t.whole < 0) {
      std::printf(" fail");
    } else {
      std::printf(" %.1f", t.whole * 1000);
    }
  }
  std::printf(" (ms)\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2;
  const int requests = argc > 2 ? std::atoi(argv[2]) : 15;
  const std::string harness_path = argc > 3 ? argv[3] : bench::default_harness_path();
  if (!bench::enter_private_network()) {
    std::fprintf(stderr, "no private network namespace\n");
    return 1;
  }
  if (!private_addresses()) {
    std::fprintf(stderr, "could not set up the veth pair\n");
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  bench::Harness harness(
      harness_path,
      R"({"port":0,"alias":"Bench","deviceModel":null,"deviceType":"DESKTOP",)"
      R"("fingerprint":"BENCH","verifyChecksums":false,"webMode":"disabled"})");
  ask_info(harness.port());

  struct Row {
    Summary quiet;
    Summary attacked;
    int closed = 0;
  };
  std::vector<Row> rows;
  for (int round = 1; round <= rounds; ++round) {
    std::printf("round %d:\n", round);
    Row row;
    const auto quiet = ask_once_a_second(harness.port(), requests);
    print_times("no attack", quiet);
    SlowHeaderAttack attack(harness.port(), kAttackPace);
    // Every slot taken, and the slow peers already pushing each other out.
    const auto until = Clock::now() + 60s;
    while (attack.closed() <= kAttackConnections && Clock::now() < until) {
      std::this_thread::sleep_for(50ms);
    }
    const int closed_before = attack.closed();
    const auto attacked = ask_once_a_second(harness.port(), requests);
    row.closed = attack.closed() - closed_before;
    attack.stop();
    print_times("under attack", attacked);
    row.quiet = summarise(quiet);
    row.attacked = summarise(attacked);
    rows.push_back(row);
    // The slow peers' connections end before the next round.
    std::this_thread::sleep_for(2s);
  }

  std::printf(
      "\ninfo route, %d requests per phase, one a second, each on a new connection from another "
      "address;\nattack: %d connections from %d addresses, one header byte every %lld s, "
      "reconnecting\n",
      requests, kAttackConnections, kAttackAddresses,
      static_cast<long long>(std::chrono::seconds(kAttackPace).count()));
  std::printf("%-6s | %-30s | %-30s | %-8s | %-s\n", "round", "no attack: max p50 p95 (ms)",
              "under attack: max p50 p95 (ms)", "p50 x", "failed / >= 1 s / slow peers closed");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    std::printf("%-6zu | %8.2f %8.2f %8.2f      | %8.2f %8.2f %8.2f      | %8.2f | %d / %d / %d\n",
                i + 1, r.quiet.max * 1000, r.quiet.p50 * 1000, r.quiet.p95 * 1000,
                r.attacked.max * 1000, r.attacked.p50 * 1000, r.attacked.p95 * 1000,
                r.quiet.p50 > 0 ? r.attacked.p50 / r.quiet.p50 : 0.0,
                r.quiet.failed + r.attacked.failed, r.quiet.slow + r.attacked.slow, r.closed);
  }
  return 0;
}
