// One device of the crowded-LAN benchmark (bench/crowded_lan.sh), run inside
// a network namespace of its own that the script joined to a shared bridge.
// It does what the application does at start-up, through the C interface
// alone: starts the server (plain HTTP), then discovery with the server's
// port and a 600 ms request time-out, turns answering on, announces, and runs
// a staged scan of its /24; every device that registers with its server is
// handed to discovery as an inbound observation. It then watches its device
// list (read whenever a device was discovered, as the application does, and
// once a second) until every other member is in it, stays up until the end
// time so that the others can still reach it, and prints one JSON line:
//   {"alias", "serverStartMs", "discoveryStartMs", "allListedMs" (null when
//    never), "listed", "expected", "scanMs", "cpuMs" (from its start to the
//    end, without making the identity), "cpuToListedMs", "identityCpuMs",
//    the UDP, UDP6 and TCP counters of its namespace, "lateMs" (how long
//    after its appointed start it started), the bytes left unread in the
//    multicast sockets at the end, ...}
// Times are in milliseconds from this member's own start. The UDP layer
// counts a datagram as received only when it is read: datagrams that wait in
// a socket's receive buffer are in no counter but the socket's queue.
//
//   capi_crowd_member --alias A --ipv4 ADDR --expect N --ready FILE --go FILE
//                     --offset-ms MS [--multicast-port P] [--timeout-ms T]
//                     [--tap FILE]
//
// Once its identity is made it creates the file `--ready`, then waits for
// the file `--go`, which holds two times in ms since the epoch: the common
// start (its own start is `--offset-ms` later) and the end.

#include <zelvo.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::atomic<std::int64_t> discovery_handle{-1};
std::atomic<int> registers_received{0};

std::string take(char* text) {
  std::string out = text ? text : "";
  zelvo_free_string(text);
  return out;
}

// The application's part: a device that registers with our server is handed
// to discovery as an inbound observation.
void server_event(const char* json, void*) {
  const auto event = nlohmann::json::parse(json, nullptr, false);
  if (event.is_discarded() || event.value("type", "") != "register") return;
  ++registers_received;
  const nlohmann::json observed = {{"alias", event["alias"]},
                                   {"version", event["version"]},
                                   {"deviceModel", event["deviceModel"]},
                                   {"deviceType", event["deviceType"]},
                                   {"fingerprint", event["fingerprint"]},
                                   {"host", event["ip"]},
                                   {"port", event["port"]},
                                   {"protocol", event["protocol"]},
                                   {"download", event["download"]}};
  const auto handle = discovery_handle.load();
  if (handle > 0) zelvo_discovery_observe_inbound(handle, observed.dump().c_str());
}

std::atomic<int> multicast_failures{0};
std::atomic<int> unreachable_events{0};

// The failure texts of unreachable events, by kind (the text with its URL
// left out), and how often each came.
std::mutex reasons_mutex;
std::map<std::string, int> failure_reasons;

std::string failure_kind(std::string error) {
  // "request to http://10.77.0.3:53317/... timed out" -> "request to ... timed out"
  const auto url = error.find("http");
  if (url != std::string::npos) {
    const auto end = error.find_first_of(" :", error.find("//", url) + 2);
    auto stop = error.find(' ', url);
    if (end != std::string::npos && stop != std::string::npos) error.replace(url, stop - url, "URL");
  }
  return error;
}

// A discovered device wakes the watcher, which then reads the list: the
// application reads its list on events too, not by polling it.
std::mutex wake_mutex;
std::condition_variable wake;
bool woken = false;

void wake_watcher() {
  {
    std::lock_guard lock(wake_mutex);
    woken = true;
  }
  wake.notify_one();
}

void discovery_event(const char* json, void*) {
  const std::string_view text(json);
  if (text.find("\"discovered\"") != std::string_view::npos) wake_watcher();
  if (text.find("\"multicastFailed\"") != std::string_view::npos) ++multicast_failures;
  if (text.find("\"unreachable\"") != std::string_view::npos) {
    ++unreachable_events;
    const auto event = nlohmann::json::parse(json, nullptr, false);
    if (!event.is_discarded() && event.contains("error") && event["error"].is_string()) {
      std::lock_guard lock(reasons_mutex);
      ++failure_reasons[failure_kind(event["error"].get<std::string>())];
    }
  }
}

// Devices in the list: one "fingerprint" member per device.
std::size_t listed_devices(std::int64_t handle) {
  const std::string list = take(zelvo_discovery_devices(handle));
  std::size_t count = 0;
  for (auto at = list.find("\"fingerprint\":"); at != std::string::npos;
       at = list.find("\"fingerprint\":", at + 1)) {
    ++count;
  }
  return count;
}

// A counter of the Udp (or Tcp) line of /proc/net/snmp (this namespace's).
long snmp_counter(const std::string& protocol, const std::string& name) {
  std::ifstream in("/proc/net/snmp");
  std::string header, values;
  while (std::getline(in, header)) {
    if (header.rfind(protocol + ":", 0) != 0) continue;
    std::getline(in, values);
    std::istringstream names(header), numbers(values);
    std::string key, value;
    while (names >> key && numbers >> value) {
      if (key == name) return std::atol(value.c_str());
    }
  }
  return -1;
}

long udp_counter(const std::string& name) { return snmp_counter("Udp", name); }

// A counter of /proc/net/snmp6 ("Udp6OutDatagrams 12"); -1 without IPv6.
long snmp6_counter(const std::string& name) {
  std::ifstream in("/proc/net/snmp6");
  std::string key;
  long value = 0;
  while (in >> key >> value) {
    if (key == name) return value;
  }
  return -1;
}
long tcp_counter(const std::string& name) { return snmp_counter("Tcp", name); }

// The sockets on a UDP port, from /proc/net/udp and udp6 (this namespace's):
// bytes waiting to be read and datagrams dropped, split between the sockets
// of the given inodes (our tap) and the others (the engine's).
struct PortQueues {
  long engine_bytes = 0, engine_drops = 0, engine_sockets = 0;
  long tap_bytes = 0, tap_drops = 0;
};

PortQueues port_queues(int port, const std::vector<unsigned long>& tap_inodes) {
  PortQueues out;
  for (const char* file : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
      std::istringstream fields(line);
      std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode, ref,
          pointer, drops;
      fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode >> ref >> pointer >> drops;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port)
        continue;
      const long rx = std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
      const long dropped = std::atol(drops.c_str());
      const bool ours = std::find(tap_inodes.begin(), tap_inodes.end(), std::stoul(inode)) !=
                        tap_inodes.end();
      (ours ? out.tap_bytes : out.engine_bytes) += rx;
      (ours ? out.tap_drops : out.engine_drops) += dropped;
      if (!ours) ++out.engine_sockets;
    }
  }
  return out;
}

std::int64_t epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}


// Diagnostics (--tap FILE): a socket of our own per family on the
// announcement port, joined to the groups like the engine's, that logs every
// datagram it gets (arrival time, family, announcing alias). Multicast goes to
// every socket bound to the port, so it sees what the engine's sockets are
// offered. Each member's own announcements come back to its tap through the
// multicast loopback, which gives the send times; the script matches them
// against the other members' taps.
class Tap {
 public:
  Tap(int port, const std::string& ipv4) {
    v4_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (v4_ >= 0) {
      prepare(v4_);
      sockaddr_in any{};
      any.sin_family = AF_INET;
      any.sin_port = htons(static_cast<std::uint16_t>(port));
      ip_mreq membership{};
      ::inet_pton(AF_INET, "224.0.0.167", &membership.imr_multiaddr);
      ::inet_pton(AF_INET, ipv4.c_str(), &membership.imr_interface);
      const int off = 0;
      if (::bind(v4_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
          ::setsockopt(v4_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0 ||
          ::setsockopt(v4_, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) != 0) {
        std::cerr << "tap: IPv4: " << std::strerror(errno) << "\n";
        ::close(v4_);
        v4_ = -1;
      }
    }
    const unsigned index = ::if_nametoindex("eth0");
    v6_ = index ? ::socket(AF_INET6, SOCK_DGRAM, 0) : -1;
    if (v6_ >= 0) {
      const int on = 1, off = 0;
      ::setsockopt(v6_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      prepare(v6_);
      sockaddr_in6 any{};
      any.sin6_family = AF_INET6;
      any.sin6_port = htons(static_cast<std::uint16_t>(port));
      ipv6_mreq membership{};
      ::inet_pton(AF_INET6, "ff12::fd3a:e420", &membership.ipv6mr_multiaddr);
      membership.ipv6mr_interface = index;
      if (::bind(v6_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
          ::setsockopt(v6_, IPPROTO_IPV6, IPV6_JOIN_GROUP, &membership, sizeof membership) != 0 ||
          ::setsockopt(v6_, IPPROTO_IPV6, IPV6_MULTICAST_ALL, &off, sizeof off) != 0) {
        // IPv6 is switched off in IPv4-only namespaces.
        ::close(v6_);
        v6_ = -1;
      }
    }
    open_us_ = epoch_us();
    reader_ = std::thread([this] { read(); });
  }
  ~Tap() {
    stop_ = true;
    reader_.join();
    if (v4_ >= 0) ::close(v4_);
    if (v6_ >= 0) ::close(v6_);
  }
  std::int64_t open_us() const { return open_us_; }
  std::size_t count() const { return log_.size(); }
  std::vector<unsigned long> inodes() const {
    std::vector<unsigned long> out;
    for (const int fd : {v4_, v6_}) {
      struct stat info{};
      if (fd >= 0 && ::fstat(fd, &info) == 0) out.push_back(info.st_ino);
    }
    return out;
  }
  void write(const std::string& file) {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    std::ofstream out(file);
    for (const auto& entry : log_) out << entry << "\n";
  }

 private:
  static std::int64_t epoch_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  static void prepare(int fd) {
    const int on = 1, buffer = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  void read() {
    std::vector<char> buffer(65536);
    pollfd fds[2] = {{v4_, POLLIN, 0}, {v6_, POLLIN, 0}};
    while (!stop_) {
      if (::poll(fds, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & POLLIN)) continue;
        for (;;) {
          const ssize_t n = ::recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (n < 0) break;
          const std::string_view text(buffer.data(), static_cast<std::size_t>(n));
          std::string alias = "?";
          const auto at = text.find("\"alias\":\"");
          if (at != std::string_view::npos) {
            const auto end = text.find('"', at + 9);
            if (end != std::string_view::npos) alias = std::string(text.substr(at + 9, end - at - 9));
          }
          log_.push_back(std::to_string(epoch_us()) + (i == 0 ? " 4 " : " 6 ") + alias);
        }
      }
    }
  }
  int v4_ = -1, v6_ = -1;
  std::int64_t open_us_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::string> log_;
  std::thread reader_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string alias = "member", ipv4;
  std::size_t expect = 0;
  std::int64_t offset_ms = 0;
  std::string ready_file, go_file, tap_file;
  int multicast_port = 53317, timeout_ms = 600;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--alias") alias = value;
    if (key == "--ipv4") ipv4 = value;
    if (key == "--expect") expect = std::stoul(value);
    if (key == "--offset-ms") offset_ms = std::stoll(value);
    if (key == "--ready") ready_file = value;
    if (key == "--go") go_file = value;
    if (key == "--multicast-port") multicast_port = std::stoi(value);
    if (key == "--timeout-ms") timeout_ms = std::stoi(value);
    if (key == "--tap") tap_file = value;
  }

  zelvo_init();
  const auto identity = nlohmann::json::parse(take(zelvo_generate_security_context()));
  if (!identity.contains("fingerprint")) {
    std::cerr << alias << ": no identity\n";
    return 1;
  }

  // Making the identity (an RSA key) is a one-time cost of a device's first
  // start, not of finding its peers: it is reported apart from the run.
  const double identity_cpu_ms = cpu_ms();
  std::ofstream(ready_file) << "ready\n";
  std::int64_t start_at = 0, end_at = 0;
  while (!(std::ifstream(go_file) >> start_at >> end_at)) std::this_thread::sleep_for(10ms);
  start_at += offset_ms;
  const std::int64_t wait_ms = start_at - epoch_ms();
  if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  const std::int64_t late_ms = epoch_ms() - start_at;
  const auto t0 = Clock::now();
  const double cpu_at_start = cpu_ms();
  std::unique_ptr<Tap> tap;
  if (!tap_file.empty()) tap = std::make_unique<Tap>(multicast_port, ipv4);
  auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };

  const nlohmann::json server_config = {{"port", 53317},
                                        {"alias", alias},
                                        {"fingerprint", identity["fingerprint"]},
                                        {"verifyChecksums", true},
                                        {"webMode", "disabled"}};
  const auto server = nlohmann::json::parse(
      take(zelvo_start_server(server_config.dump().c_str(), &server_event, nullptr)));
  const double server_ms = since();
  if (!server.contains("handle")) {
    std::cerr << alias << ": server did not start: " << server.dump() << "\n";
    return 1;
  }
  const int port = server["port"];

  const nlohmann::json discovery_config = {{"alias", alias},
                                           {"deviceModel", "bench"},
                                           {"deviceType", "DESKTOP"},
                                           {"fingerprint", identity["fingerprint"]},
                                           {"port", port},
                                           {"multicastPort", multicast_port},
                                           {"protocol", "HTTP"},
                                           {"download", false},
                                           {"certPem", identity["certificate"]},
                                           {"privateKeyPem", identity["privateKey"]},
                                           {"timeoutMs", timeout_ms}};
  const double discovery_begin = since();
  const auto discovery = nlohmann::json::parse(
      take(zelvo_start_discovery(discovery_config.dump().c_str(), &discovery_event, nullptr)));
  const double discovery_ms = since() - discovery_begin;
  if (!discovery.contains("handle")) {
    std::cerr << alias << ": discovery did not start: " << discovery.dump() << "\n";
    return 1;
  }
  const std::int64_t handle = discovery["handle"];
  discovery_handle = handle;

  // The application's order after a start: answering on, one announcement,
  // then a scan (which sends a burst of its own).
  zelvo_discovery_set_answering(handle, true);
  zelvo_discovery_announce(handle);
  std::atomic<double> scan_ms{-1};
  std::thread scan([&] {
    const nlohmann::json request = {{"knownChannels", nlohmann::json::array()},
                                    {"interfaceIps", nlohmann::json::array({ipv4})},
                                    {"port", port},
                                    {"protocol", "HTTP"}};
    const double begin = since();
    take(zelvo_discovery_scan_staged(handle, request.dump().c_str()));
    scan_ms = since() - begin;
  });

  double all_listed = -1, cpu_to_listed = -1;
  std::size_t listed = 0;
  // How many were listed at the end of each whole second after the start.
  nlohmann::json listed_at = nlohmann::json::array();
  // The list is read when a device was discovered, and at least once a second
  // for the curve; a few ms after an event, so that a burst of them costs one
  // reading.
  while (epoch_ms() < end_at) {
    if (all_listed < 0) {
      listed = listed_devices(handle);
      if (listed >= expect) {
        all_listed = since();
        cpu_to_listed = cpu_ms() - cpu_at_start;
      }
    }
    while (since() >= 1000.0 * static_cast<double>(listed_at.size() + 1)) listed_at.push_back(listed);
    const auto next_second = t0 + std::chrono::milliseconds(1000 * (listed_at.size() + 1));
    const auto end_time =
        Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(0, end_at - epoch_ms()));
    std::unique_lock lock(wake_mutex);
    wake.wait_until(lock, std::min(next_second, end_time), [] { return woken; });
    woken = false;
    lock.unlock();
    std::this_thread::sleep_for(5ms);
  }
  scan.join();
  listed = listed_devices(handle);
  const double run_cpu_ms = cpu_ms() - cpu_at_start;
  // What waits unread in the sockets at the end: the counters of the UDP
  // layer count a datagram only once it is read.
  const PortQueues queues = port_queues(multicast_port, tap ? tap->inodes() : std::vector<unsigned long>{});
  std::int64_t tap_open_ms = -1;
  if (tap) {
    tap_open_ms = tap->open_us() / 1000;
    tap->write(tap_file);
  }

  nlohmann::json out = {{"alias", alias},
                        {"serverStartMs", server_ms},
                        {"discoveryStartMs", discovery_ms},
                        {"allListedMs", all_listed < 0 ? nlohmann::json(nullptr) : nlohmann::json(all_listed)},
                        {"listed", listed},
                        {"expected", expect},
                        {"scanMs", scan_ms.load()},
                        {"cpuMs", run_cpu_ms},
                        {"cpuToListedMs", cpu_to_listed},
                        {"identityCpuMs", identity_cpu_ms},
                        {"startEpochMs", start_at + late_ms},
                        {"tapOpenEpochMs", tap_open_ms},
                        {"multicastQueuedBytes", queues.engine_bytes},
                        {"multicastSocketDrops", queues.engine_drops},
                        {"multicastSockets", queues.engine_sockets},
                        {"tapQueuedBytes", queues.tap_bytes},
                        {"tapDrops", queues.tap_drops},
                        {"udpRcvbufErrors", udp_counter("RcvbufErrors")},
                        {"udpInErrors", udp_counter("InErrors")},
                        {"udpInDatagrams", udp_counter("InDatagrams")},
                        {"udpSndbufErrors", udp_counter("SndbufErrors")},
                        {"udpOutDatagrams", udp_counter("OutDatagrams")},
                        {"udp6OutDatagrams", snmp6_counter("Udp6OutDatagrams")},
                        {"udp6InDatagrams", snmp6_counter("Udp6InDatagrams")},
                        {"udp6RcvbufErrors", snmp6_counter("Udp6RcvbufErrors")},
                        {"lateMs", late_ms},
                        {"multicastFailed", multicast_failures.load()},
                        {"unreachableEvents", unreachable_events.load()},
                        {"registersReceived", registers_received.load()},
                        {"tcpActiveOpens", tcp_counter("ActiveOpens")},
                        {"tcpAttemptFails", tcp_counter("AttemptFails")},
                        {"tcpPassiveOpens", tcp_counter("PassiveOpens")},
                        {"tcpEstabResets", tcp_counter("EstabResets")},
                        {"listedAtMs", listed_at}};
  {
    std::lock_guard lock(reasons_mutex);
    out["failureReasons"] = failure_reasons;
  }
  std::cout << out.dump() << std::endl;
  // Peers may still be talking to us; the process ends without waiting for
  // the engine's stops.
  std::_Exit(0);
}
