// Sends one large file through the C interface alone, from one engine to
// another on loopback, over plain HTTP and over mutual TLS with the
// receiver's fingerprint pinned, next to a raw TCP copy of the same file to
// disk measured in the same run. The receiving engine runs in a child process
// and writes every file it is offered where its owner says, as the
// application does; the sending engine is this process, driving the same four
// calls the application's send pipeline makes (prepare-upload, then the
// upload with a progress callback).
//
//   capi_send_bench [--size-mib N] [--dir DIR] [--rounds N] [--kinds K,K,...]
//
// --kinds runs only the named engine kinds beside the raw copy (plain, noop,
// working, https, checked), e.g. to profile one of them alone.
//
// Each figure is the median of `rounds` runs (default 5), all kinds taken in
// turns, a different one first in every round; before every run the previous outputs are removed
// and dirty pages are synced, so every run writes a fresh file into a clean page cache on the same
// file system as the raw copy. The source stays in the page cache throughout. Offers carry no
// checksum, so neither side hashes.
//
// The plain-HTTP send runs three times per round, differing only in the
// progress callback: none, one that returns at once, and one that does what
// the application does with each event (reads the JSON, updates shared state
// under a lock). The time spent inside the working callback is also measured
// directly and printed as a share of the send.
//
// One more kind sends the same file with its SHA-256 in the offer to a
// receiver that checks it (checksums on, as the application's default is):
// the checked receive. Its ceiling is the file's size over the single-core
// SHA-256 rate of `openssl speed -evp sha256` (16 KiB blocks), measured before
// and after the rounds; the goal is a checked send that takes no longer than
// 1 / 0.95 of that, and otherwise no longer than the unchecked send. The
// digest is computed once before the rounds and not timed.
//
// Every round prints its figures; the medians follow.
//
// Runs in a network namespace of its own (needs root or user namespaces):
// the receiving servers listen on every interface.

#include <zelvo.h>

#include "bench_support.hpp"
#include "capi_bench_support.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using bench::take;

using bench::enter_private_network;
using bench::peak_rss_mib;
using bench::reset_peak_rss;
using bench::write_source;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr std::size_t kBufferSize = 1 << 20;
constexpr const char* kSkipped = "skipped (--kinds)";

bool same_content(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(kBufferSize), q(kBufferSize);
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount()) return false;
    if (!std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
    if (x.gcount() == 0) return true;
  }
}

int listen_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0) {
    std::exit(1);
  }
  return fd;
}

int port_of(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// ---- the receiving engine (child process) ----------------------------------

// One receiving server: accepts every offer and saves each file under
// `dir`/recv-<session>, as the application's owner of the server would.
struct Receiver {
  std::atomic<std::int64_t> handle{-1};
  fs::path dir;

  static void callback(const char* text, void* ctx) {
    auto* self = static_cast<Receiver*>(ctx);
    const auto event = json::parse(text);
    const std::string type = event["type"];
    if (type == "prepareUpload") {
      json ids = json::array();
      for (const auto& [id, file] : event["files"].items()) ids.push_back(id);
      const std::string session = event["sessionId"];
      zelvo_respond_prepare_upload(self->handle, session.c_str(), ids.dump().c_str());
    } else if (type == "fileUpload") {
      const std::string session = event["sessionId"];
      const std::string file_id = event["fileId"];
      const std::string path = (self->dir / ("recv-" + session)).string();
      zelvo_respond_file_upload(self->handle, session.c_str(), file_id.c_str(), path.c_str());
    }
  }
};

// Raw copy: every byte of a connection into a file, then one byte back.
void raw_receiver(int listener, fs::path out) {
  std::vector<char> buffer(kBufferSize);
  for (;;) {
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) return;
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (;;) {
      const ssize_t n = ::read(connection, buffer.data(), buffer.size());
      if (n <= 0) break;
      if (::write(fd, buffer.data(), static_cast<std::size_t>(n)) != n) break;
    }
    ::close(fd);
    [[maybe_unused]] auto acked = ::write(connection, "k", 1);
    ::close(connection);
  }
}

[[noreturn]] void run_receivers(const fs::path& dir, int report, int control) {
  zelvo_init();
  const json identity = take(zelvo_generate_security_context());
  const int raw = listen_loopback();
  std::thread([raw, out = dir / "raw.out"] { raw_receiver(raw, out); }).detach();
  json ports = {{"raw", port_of(raw)}, {"fingerprint", identity["fingerprint"]}};
  // Plain HTTP, HTTPS, and plain HTTP with checksums on.
  for (const char* name : {"plain", "https", "checked"}) {
    const bool https = std::string_view(name) == "https";
    const bool checked = std::string_view(name) == "checked";
    auto* receiver = new Receiver();  // lives as long as the process
    receiver->dir = dir;
    const auto started = bench::start_receiving_server(identity, https, checked,
                                                       &Receiver::callback, receiver);
    receiver->handle = started.handle;
    ports[name] = started.port;
  }
  const std::string line = ports.dump() + "\n";
  if (::write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::_Exit(1);
  }
  char byte;
  while (::read(control, &byte, 1) > 0) {
  }
  std::_Exit(0);
}

// ---- the sending side ----------------------------------------------------------

double raw_copy(const fs::path& source, int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::exit(1);
  }
  const auto start = Clock::now();
  const int fd = ::open(source.c_str(), O_RDONLY);
  std::vector<char> buffer(kBufferSize);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(socket, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) std::exit(1);
      done += w;
    }
  }
  ::close(fd);
  ::shutdown(socket, SHUT_WR);
  char ack;
  [[maybe_unused]] auto acked = ::read(socket, &ack, 1);
  ::close(socket);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

enum class Progress { None, NoOp, Working };

// What the application does with an upload progress event on the engine
// thread: read it and update the transfer's state under a lock.
struct ProgressState {
  std::mutex mutex;
  std::string file_id;
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
  double fraction = 0;
  std::uint64_t events = 0;
  std::chrono::nanoseconds inside{0};

  static void working(const char* text, void* ctx) {
    const auto start = Clock::now();
    auto* self = static_cast<ProgressState*>(ctx);
    const auto event = json::parse(text);
    const std::uint64_t sent = event.value("sent", std::uint64_t{0});
    const std::uint64_t total = event.value("total", std::uint64_t{0});
    std::lock_guard lock(self->mutex);
    self->file_id = event.value("fileId", "");
    self->sent = sent;
    self->total = total;
    self->fraction = total ? static_cast<double>(sent) / static_cast<double>(total) : 1.0;
    ++self->events;
    self->inside += Clock::now() - start;
  }
  static void no_op(const char*, void*) {}
};

struct SendRun {
  double seconds = 0;
  std::uint64_t events = 0;
  double inside_seconds = 0;
  std::string error;
};

SendRun engine_send(const json& me, const std::string& receiver_fp, bool https, int port,
                    const fs::path& source, std::uint64_t size, Progress progress,
                    const std::optional<std::string>& sha256) {
  const json target = bench::send_target(me["privateKey"], me["certificate"], https, port, receiver_fp);
  json prepare = bench::prepare_request(target, me["fingerprint"], https);
  prepare["files"] = {{"file",
                       {{"id", "file"},
                        {"fileName", "bench.bin"},
                        {"size", size},
                        {"fileType", "application/octet-stream"}}}};
  if (sha256) prepare["files"]["file"]["sha256"] = *sha256;
  ProgressState state;
  const auto start = Clock::now();
  const auto prepared = take(zelvo_send_prepare_upload(prepare.dump().c_str(), -1));
  if (prepared.value("statusCode", 0) != 200) return {0, 0, 0, prepared.dump()};
  json upload = target;
  upload["sessionId"] = prepared["sessionId"];
  upload["fileId"] = "file";
  upload["token"] = prepared["files"]["file"];
  upload["path"] = source.string();
  upload["contentLength"] = size;
  zelvo_event_callback callback = nullptr;
  if (progress == Progress::NoOp) callback = &ProgressState::no_op;
  if (progress == Progress::Working) callback = &ProgressState::working;
  const auto result = take(zelvo_send_upload_file(upload.dump().c_str(), -1, callback, &state));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (result != json({{"ok", true}})) return {0, 0, 0, result.dump()};
  std::lock_guard lock(state.mutex);
  if (progress == Progress::Working && state.sent != size) {
    return {0, 0, 0, "the last progress event did not show the whole file"};
  }
  return {seconds, state.events, std::chrono::duration<double>(state.inside).count(), {}};
}

struct Kind {
  Kind(const char* name, const char* label, bool https, Progress progress, bool checked = false)
      : name(name), label(label), https(https), progress(progress), checked(checked) {}
  const char* name;  // for --kinds
  const char* label;
  bool https;
  Progress progress;
  bool checked;  // the offer carries the digest and the receiver checks it
  std::vector<double> times;
  std::uint64_t events = 0;
  double inside = 0;
  double peak = 0;
  std::string error;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The single-core SHA-256 rate in MiB/s: openssl speed -evp sha256 on 16 KiB
// blocks; 0 when it cannot be run.
double openssl_speed_mib_s() {
  FILE* pipe = ::popen("openssl speed -mr -seconds 3 -bytes 16384 -evp sha256 2>/dev/null", "r");
  if (pipe == nullptr) return 0;
  std::string out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  const auto at = out.find("+F:");
  if (at == std::string::npos) return 0;
  const std::string line = out.substr(at, out.find('\n', at) - at);
  return std::atof(line.c_str() + line.rfind(':') + 1) / 1048576.0;
}

// CPU time (user and system, every thread) of this process and of `child`,
// in seconds; the kernel counts it in clock ticks.
double cpu_seconds(pid_t child) {
  const auto of = [](const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    if (end == std::string::npos) return 0.0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    // Fields 3 to 13 come first; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
      if (index >= 14) ticks += std::strtod(field.c_str(), nullptr);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  };
  return of("/proc/self/stat") + of("/proc/" + std::to_string(child) + "/stat");
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size_mib = 1024;
  fs::path dir = "/var/tmp/zelvo-capi-bench";
  int rounds = 5;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--size-mib") size_mib = std::strtoul(argv[i + 1], nullptr, 10);
    if (flag == "--dir") dir = argv[i + 1];
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--kinds") only = "," + std::string(argv[i + 1]) + ",";
  }
  if (!enter_private_network()) {
    std::cerr << "needs a network namespace of its own (root or user namespaces)\n";
    return 1;
  }
  fs::create_directories(dir);
  const auto source = dir / "source.bin";
  const std::uint64_t size = std::uint64_t{size_mib} << 20;
  write_source(source, size);

  const auto child =
      bench::fork_child([&](int report, int control) { run_receivers(dir, report, control); });
  if (child.pid < 0) return 1;
  std::string line;
  char c;
  while (::read(child.report, &c, 1) == 1 && c != '\n') line += c;
  const json ports = json::parse(line, nullptr, false);
  if (ports.is_discarded()) return 1;
  const std::string receiver_fp = ports["fingerprint"];

  zelvo_init();
  const json me = take(zelvo_generate_security_context());

  std::vector<Kind> kinds = {
      {"plain", "engine, HTTP, no callback", false, Progress::None},
      {"noop", "engine, HTTP, no-op callback", false, Progress::NoOp},
      {"working", "engine, HTTP, working callback", false, Progress::Working},
      {"https", "engine, HTTPS pinned, working cb", true, Progress::Working},
      {"checked", "engine, HTTP, checked receive", false, Progress::Working, true},
  };
  // Kinds left out are reported as skipped.
  for (auto& kind : kinds) {
    if (!only.empty() && only.find("," + std::string(kind.name) + ",") == std::string::npos) {
      kind.error = kSkipped;
    }
  }
  // The digest the checked kind offers, as the application's send pipeline
  // computes it before it offers the file.
  const json hashed = take(zelvo_hash_file(source.c_str(), -1, nullptr, nullptr));
  if (!hashed.contains("hash")) {
    std::cerr << "hashing the source failed: " << hashed << "\n";
    return 1;
  }
  const std::string digest = hashed["hash"];
  const double speed_before = openssl_speed_mib_s();
  const auto clean = [&] {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const auto name = entry.path().filename().string();
      if (name == "raw.out" || name.rfind("recv-", 0) == 0) fs::remove(entry.path());
    }
    ::sync();
  };
  const auto received = [&]() -> std::optional<fs::path> {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().rfind("recv-", 0) == 0) return entry.path();
    }
    return std::nullopt;
  };

  std::printf("file %zu MiB, %d rounds; receiver: the engine in a child process; %u cores, load %s\n",
              size_mib, rounds, std::thread::hardware_concurrency(), load_average().c_str());
  const double ceiling_ms =
      speed_before > 0 ? static_cast<double>(size_mib) / speed_before * 1000 : 0.0;
  std::printf(
      "hash ceiling: %zu MiB / %.0f MiB/s (openssl speed -mr -seconds 3 -bytes 16384 -evp sha256, "
      "one core) = %.0f ms\n",
      size_mib, speed_before, ceiling_ms);
  std::printf(
      "baseline (raw TCP copy to disk): this program's own equivalent of\n"
      "  socat -u -b 1048576 OPEN:<file> TCP:127.0.0.1:<port>  ->  socat -u -b 1048576 "
      "TCP-LISTEN:<port> OPEN:<out>,creat,trunc\n"
      "  (read/write loops with 1 MiB blocks on both sides, one byte acknowledged at the end)\n");
  std::vector<double> raw_times;
  // The raw copy is slot 0; the slots take turns at going first, so that no
  // kind always runs right after another.
  const std::size_t slots = kinds.size() + 1;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::optional<double>> this_round(slots);
    std::vector<double> round_cpu(slots, 0.0);
    for (std::size_t turn = 0; turn < slots; ++turn) {
      const std::size_t slot = (turn + static_cast<std::size_t>(round)) % slots;
      clean();
      const double cpu_before = cpu_seconds(child.pid);
      if (slot == 0) {
        raw_times.push_back(raw_copy(source, ports["raw"]));
        round_cpu[0] = cpu_seconds(child.pid) - cpu_before;
        this_round[0] = raw_times.back();
        if (round == 0 && !same_content(source, dir / "raw.out")) {
          std::printf("raw copy: output differs from the source\n");
          return 1;
        }
        continue;
      }
      auto& kind = kinds[slot - 1];
      if (!kind.error.empty()) continue;
      reset_peak_rss();
      const char* server = kind.checked ? "checked" : (kind.https ? "https" : "plain");
      const auto run = engine_send(me, receiver_fp, kind.https, ports[server], source, size,
                                   kind.progress, kind.checked ? std::optional(digest) : std::nullopt);
      if (!run.error.empty()) {
        kind.error = run.error;
        continue;
      }
      const auto out = received();
      if (!out || fs::file_size(*out) != size || (round == 0 && !same_content(source, *out))) {
        kind.error = "the received file differs from the source";
        continue;
      }
      kind.times.push_back(run.seconds);
      kind.events = std::max(kind.events, run.events);
      kind.inside = std::max(kind.inside, run.inside_seconds);
      kind.peak = std::max(kind.peak, peak_rss_mib());
      this_round[slot] = run.seconds;
      round_cpu[slot] = cpu_seconds(child.pid) - cpu_before;
    }
    std::printf("round %d (load %s):", round + 1, load_average().c_str());
    for (std::size_t slot = 0; slot < slots; ++slot) {
      const char* label = slot == 0 ? "raw copy" : kinds[slot - 1].label;
      if (slot > 0 && kinds[slot - 1].error == kSkipped) continue;
      if (this_round[slot]) {
        std::printf("%s %s %.0f ms", slot == 0 ? "" : ";", label, *this_round[slot] * 1000);
      } else {
        std::printf("%s %s failed", slot == 0 ? "" : ";", label);
      }
    }
    const auto& checked = this_round[slots - 1];
    const auto& unchecked = this_round[3];  // HTTP, working callback, like the checked kind
    if (checked && unchecked && ceiling_ms > 0) {
      std::printf("; checked / unchecked %.2f; hash ceiling / checked %.2f", *checked / *unchecked,
                  ceiling_ms / (*checked * 1000));
    }
    std::printf("\n");
    // Processor time both processes spent on each run, against its duration:
    // with every kind on the same cores, what they cost shows in the time.
    std::printf("round %d cpu (both processes, seconds of CPU per run):", round + 1);
    for (std::size_t slot = 0; slot < slots; ++slot) {
      if (slot > 0 && kinds[slot - 1].error == kSkipped) continue;
      if (!this_round[slot]) continue;
      std::printf("%s %s %.2f s", slot == 0 ? "" : ";", slot == 0 ? "raw copy" : kinds[slot - 1].label,
                  round_cpu[slot]);
    }
    std::printf("\n");
  }
  clean();
  std::printf("-- medians\n");

  const double raw = median(raw_times);
  std::printf("%-34s %8.0f ms %9.1f MiB/s   1.00x\n", "raw TCP copy to disk", raw * 1000,
              static_cast<double>(size_mib) / raw);
  for (const auto& kind : kinds) {
    if (!kind.error.empty()) {
      std::printf("%-34s failed: %s\n", kind.label, kind.error.c_str());
      continue;
    }
    const double seconds = median(kind.times);
    std::printf("%-34s %8.0f ms %9.1f MiB/s   %.2fx   sender peak RSS %.1f MiB", kind.label,
                seconds * 1000, static_cast<double>(size_mib) / seconds, raw / seconds, kind.peak);
    if (kind.progress == Progress::Working) {
      std::printf("   %llu events, %.3f ms inside the callback (%.4f%% of the send)",
                  static_cast<unsigned long long>(kind.events), kind.inside * 1000,
                  100.0 * kind.inside / seconds);
    }
    std::printf("\n");
  }
  const auto ratio = [&](std::size_t index) {
    return kinds[index].error.empty() ? raw / median(kinds[index].times) : 0.0;
  };
  std::printf(
      "targets: HTTP %.2fx of the raw copy (target 0.85x: %s), "
      "HTTPS %.2fx (target 0.70x: %s)\n",
      ratio(2), ratio(2) >= 0.85 ? "met" : "not met", ratio(3),
      ratio(3) >= 0.70 ? "met" : "not met");
  if (kinds[2].error.empty() && kinds[4].error.empty() && ceiling_ms > 0) {
    const double checked = median(kinds[4].times) * 1000;
    std::printf(
        "checked receive: %.0f ms, %.2fx the unchecked send's time; hash ceiling / checked %.2f "
        "(goal 0.95: %s)\n",
        checked, checked / (median(kinds[2].times) * 1000), ceiling_ms / checked,
        ceiling_ms / checked >= 0.95 ? "met" : "not met");
  }
  const double speed_after = openssl_speed_mib_s();
  std::printf("single-core SHA-256 after the runs: %.0f MiB/s; load %s\n", speed_after,
              load_average().c_str());
  if (kinds[0].error.empty() && kinds[2].error.empty()) {
    std::printf(
        "progress callback: working vs none %+.1f%%, no-op vs none %+.1f%% "
        "(run-to-run spread of the raw copy: %.1f%%)\n",
        100.0 * (median(kinds[2].times) / median(kinds[0].times) - 1),
        100.0 * (median(kinds[1].times) / median(kinds[0].times) - 1),
        100.0 *
            (*std::max_element(raw_times.begin(), raw_times.end()) -
             *std::min_element(raw_times.begin(), raw_times.end())) /
            raw);
  }
  ::close(child.control);
  ::waitpid(child.pid, nullptr, 0);
  fs::remove_all(dir);
  return 0;
}
