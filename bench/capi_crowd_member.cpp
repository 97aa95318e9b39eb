// One device of the crowded-LAN benchmark (bench/crowded_lan.sh), run inside
// a network namespace of its own that the script joined to a shared bridge.
// It does what the application does at start-up, through the C interface
// alone: starts the server (plain HTTP), then discovery with the server's
// port and a 600 ms request time-out, turns answering on, announces, and runs
// a staged scan of its /24; every device that registers with its server is
// handed to discovery as an inbound observation. It then watches its device
// list until every other member is in it, stays up until the end time so that
// the others can still reach it, and prints one JSON line:
//   {"alias", "serverStartMs", "discoveryStartMs", "allListedMs" (null when
//    never), "listed", "expected", "scanMs", "cpuMs", "udpRcvbufErrors",
//    "udpInErrors", "udpInDatagrams", "udpOutDatagrams", "lateMs" (how long
//    after its appointed start it started)}
// Times are in milliseconds from this member's own start.
//
//   capi_crowd_member --alias A --ipv4 ADDR --expect N --ready FILE --go FILE
//                     --offset-ms MS [--multicast-port P] [--timeout-ms T]
//
// Once its identity is made it creates the file `--ready`, then waits for
// the file `--go`, which holds two times in ms since the epoch: the common
// start (its own start is `--offset-ms` later) and the end.

#include <zelvo.h>

#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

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

void discovery_event(const char* json, void*) {
  const std::string_view text(json);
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

}  // namespace

int main(int argc, char** argv) {
  std::string alias = "member", ipv4;
  std::size_t expect = 0;
  std::int64_t offset_ms = 0;
  std::string ready_file, go_file;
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
  }

  zelvo_init();
  const auto identity = nlohmann::json::parse(take(zelvo_generate_security_context()));
  if (!identity.contains("fingerprint")) {
    std::cerr << alias << ": no identity\n";
    return 1;
  }

  std::ofstream(ready_file) << "ready\n";
  std::int64_t start_at = 0, end_at = 0;
  while (!(std::ifstream(go_file) >> start_at >> end_at)) std::this_thread::sleep_for(10ms);
  start_at += offset_ms;
  const std::int64_t wait_ms = start_at - epoch_ms();
  if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  const std::int64_t late_ms = epoch_ms() - start_at;
  const auto t0 = Clock::now();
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

  double all_listed = -1;
  std::size_t listed = 0;
  // How many were listed at the end of each whole second after the start.
  nlohmann::json listed_at = nlohmann::json::array();
  while (epoch_ms() < end_at) {
    if (all_listed < 0) {
      listed = listed_devices(handle);
      if (listed >= expect) all_listed = since();
    }
    while (since() >= 1000.0 * static_cast<double>(listed_at.size() + 1)) listed_at.push_back(listed);
    std::this_thread::sleep_for(all_listed < 0 ? 20ms : 200ms);
  }
  scan.join();
  listed = listed_devices(handle);

  nlohmann::json out = {{"alias", alias},
                        {"serverStartMs", server_ms},
                        {"discoveryStartMs", discovery_ms},
                        {"allListedMs", all_listed < 0 ? nlohmann::json(nullptr) : nlohmann::json(all_listed)},
                        {"listed", listed},
                        {"expected", expect},
                        {"scanMs", scan_ms.load()},
                        {"cpuMs", cpu_ms()},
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
