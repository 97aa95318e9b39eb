// Hashing a large file through the C interface (`zelvo_hash_file`, with a
// progress callback, as the application's send pipeline would) beside two
// baselines measured in the same run, in turns, a different one first in every
// round:
//   python   Python's hashlib.sha256 over 1 MiB reads (its own clock around
//            the read loop, so the interpreter's start-up is not counted);
//   dgst     `openssl dgst -sha256 FILE` (wall time of the process).
// The ceiling is the single-core SHA-256 rate of `openssl speed -evp sha256`
// on 16 KiB blocks, measured once before the rounds and once after them.
//
//   capi_hash_bench [--size-mib N] [--dir DIR] [--rounds N] [--cold]
//
// Warm rounds hash the file from the page cache. With --cold every run
// first drops the file's own pages from the cache (fsync, then
// POSIX_FADV_DONTNEED on this file alone, nothing else of the machine's
// cache), so each hasher reads it from the disk.
// Prints every round's figures and its ratios, then the medians, the
// process's peak memory growth during the engine's hashes, and the load.

#include <zelvo.h>

#include "bench_support.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::size_t size_mib = 1024;
  fs::path dir = "/var/tmp";
  int rounds = 5;
  bool cold = false;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--size-mib") {
      options.size_mib = std::stoul(value());
    } else if (arg == "--dir") {
      options.dir = value();
    } else if (arg == "--rounds") {
      options.rounds = std::stoi(value());
    } else if (arg == "--cold") {
      options.cold = true;
    } else {
      std::cerr << "usage: capi_hash_bench [--size-mib N] [--dir DIR] [--rounds N] [--cold]\n";
      std::exit(2);
    }
  }
  return options;
}

// The command's standard output, or an empty text when it failed.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  if (::pclose(pipe) != 0) out.clear();
  return out;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Takes the file's pages out of the page cache (this file only).
void evict(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Brings the whole file into the page cache.
void warm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
  }
}

struct Measured {
  double ms = 0;
  double cpu_ms = 0;  // user + system, every thread of the hasher
  std::string hash;
};

double cpu_ms_of(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

struct ProgressCount {
  std::uint64_t events = 0;
  std::uint64_t last = 0;
};

void on_progress(const char* json, void* ctx) {
  auto* count = static_cast<ProgressCount*>(ctx);
  const auto event = nlohmann::json::parse(json, nullptr, false);
  if (event.is_discarded() || event.value("type", "") != "hashProgress") return;
  ++count->events;
  count->last = event.value("bytes", std::uint64_t{0});
}

Measured engine_hash(const fs::path& path, ProgressCount& progress) {
  const double cpu0 = cpu_ms_of(RUSAGE_SELF);
  const auto t0 = Clock::now();
  char* result = zelvo_hash_file(path.c_str(), -1, &on_progress, &progress);
  const auto t1 = Clock::now();
  Measured measured;
  measured.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  measured.cpu_ms = cpu_ms_of(RUSAGE_SELF) - cpu0;
  const auto out = nlohmann::json::parse(result, nullptr, false);
  zelvo_free_string(result);
  if (!out.is_discarded() && out.contains("hash")) measured.hash = out["hash"];
  return measured;
}

const char* kPythonCommand =
    "python3 -c 'import hashlib,sys,time\n"
    "t=time.perf_counter()\n"
    "c=time.process_time()\n"
    "h=hashlib.sha256()\n"
    "with open(sys.argv[1],\"rb\",buffering=0) as f:\n"
    "    while True:\n"
    "        b=f.read(1<<20)\n"
    "        if not b: break\n"
    "        h.update(b)\n"
    "print(h.hexdigest(),(time.perf_counter()-t)*1000,(time.process_time()-c)*1000)' ";

Measured python_hash(const fs::path& path) {
  const std::string out = run(kPythonCommand + quoted(path));
  Measured measured;
  char hash[65] = {};
  double ms = 0, cpu = 0;
  if (std::sscanf(out.c_str(), "%64s %lf %lf", hash, &ms, &cpu) == 3) {
    measured.hash = hash;
    measured.ms = ms;
    measured.cpu_ms = cpu;
  }
  return measured;
}

Measured dgst_hash(const fs::path& path) {
  const double cpu0 = cpu_ms_of(RUSAGE_CHILDREN);
  const auto t0 = Clock::now();
  const std::string out = run("openssl dgst -sha256 -r " + quoted(path));
  const auto t1 = Clock::now();
  Measured measured;
  measured.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  measured.cpu_ms = cpu_ms_of(RUSAGE_CHILDREN) - cpu0;
  measured.hash = out.substr(0, std::min<std::size_t>(64, out.size()));
  return measured;
}

// The single-core rate of `openssl speed -evp sha256` on 16 KiB blocks, in
// MiB/s, from its machine-readable line (+F:...:bytes per second per size).
double openssl_speed_mib_s() {
  const std::string out = run("openssl speed -mr -seconds 3 -bytes 16384 -evp sha256 2>/dev/null");
  const auto at = out.find("+F:");
  if (at == std::string::npos) return 0;
  const std::string line = out.substr(at, out.find('\n', at) - at);
  const auto colon = line.rfind(':');
  return std::atof(line.c_str() + colon + 1) / 1048576.0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  zelvo_init();
  const std::size_t bytes = options.size_mib << 20;
  const double mib = static_cast<double>(options.size_mib);
  const fs::path file = options.dir / ("zelvo-hash-bench-" + std::to_string(::getpid()) + ".bin");
  bench::write_source(file, bytes);
  if (options.cold) {
    evict(file);
  } else {
    warm(file);
  }

  std::printf("Hash benchmark: %zu MiB, %s, %d rounds, %u cores, load %s\n", options.size_mib,
              options.cold ? "cold (file evicted from the page cache before each run)"
                           : "warm (file in the page cache)",
              options.rounds, std::thread::hardware_concurrency(), load_average().c_str());
  std::printf("engine : zelvo_hash_file(path, -1, progress callback, ctx)\n");
  std::printf("python : python3 hashlib.sha256, 1 MiB reads (own clock, start-up not counted)\n");
  std::printf("dgst   : openssl dgst -sha256 -r FILE (wall time)\n");
  const double speed_before = openssl_speed_mib_s();
  std::printf("ceiling: openssl speed -evp sha256 -bytes 16384 (one core): %.0f MiB/s = %.0f ms\n\n",
              speed_before, speed_before > 0 ? mib / speed_before * 1000 : 0.0);

  std::vector<double> engine_ms, python_ms, dgst_ms, engine_cpu, python_cpu, dgst_cpu;
  double peak_growth = 0;
  std::printf("wall ms per hasher (CPU ms in parentheses: user + system of all its threads)\n");
  std::printf("%5s %16s %16s %16s   %-14s %-14s %s\n", "round", "engine", "python", "dgst",
              "engine/python", "engine/dgst", "progress events");
  for (int round = 0; round < options.rounds; ++round) {
    Measured e, p, d;
    ProgressCount progress;
    // A different hasher goes first in every round.
    for (int turn = 0; turn < 3; ++turn) {
      if (options.cold) evict(file);
      switch ((round + turn) % 3) {
        case 0: {
          bench::reset_peak_rss();
          const double base = bench::peak_rss_mib();
          e = engine_hash(file, progress);
          peak_growth = std::max(peak_growth, bench::peak_rss_mib() - base);
          break;
        }
        case 1:
          p = python_hash(file);
          break;
        default:
          d = dgst_hash(file);
          break;
      }
    }
    if (e.hash.empty() || e.hash != p.hash || e.hash != d.hash) {
      std::fprintf(stderr, "digests differ: engine %s python %s dgst %s\n", e.hash.c_str(),
                   p.hash.c_str(), d.hash.c_str());
      fs::remove(file);
      return 1;
    }
    engine_ms.push_back(e.ms);
    python_ms.push_back(p.ms);
    dgst_ms.push_back(d.ms);
    engine_cpu.push_back(e.cpu_ms);
    python_cpu.push_back(p.cpu_ms);
    dgst_cpu.push_back(d.cpu_ms);
    // Ratios of rates: above 1 means the engine is faster.
    auto cell = [](const Measured& m) {
      char text[32];
      std::snprintf(text, sizeof text, "%.0f (%.0f)", m.ms, m.cpu_ms);
      return std::string(text);
    };
    std::printf("%5d %16s %16s %16s   %-14.3f %-14.3f %llu (last %llu)\n", round + 1,
                cell(e).c_str(), cell(p).c_str(), cell(d).c_str(), p.ms / e.ms, d.ms / e.ms,
                static_cast<unsigned long long>(progress.events),
                static_cast<unsigned long long>(progress.last));
  }
  const double speed_after = openssl_speed_mib_s();
  fs::remove(file);

  const double ceiling = (speed_before + speed_after) / 2;
  const double e = median(engine_ms), p = median(python_ms), d = median(dgst_ms);
  std::printf("\nmedians (rate, share of the ceiling of %.0f MiB/s; ceiling after the rounds %.0f)\n",
              ceiling, speed_after);
  auto line = [&](const char* name, double ms, double cpu) {
    const double rate = mib / (ms / 1000);
    std::printf("  %-7s %8.0f ms %8.0f MiB/s  %.3f of ceiling   CPU %6.0f ms\n", name, ms, rate,
                ceiling > 0 ? rate / ceiling : 0.0, cpu);
  };
  line("engine", e, median(engine_cpu));
  line("python", p, median(python_cpu));
  line("dgst", d, median(dgst_cpu));
  std::printf("  engine/python %.3f, engine/dgst %.3f (rate ratios, medians of the rounds)\n", p / e,
              d / e);
  std::printf("  engine hash: peak resident memory growth %.1f MiB\n", peak_growth);
  std::printf("load after: %s\n", load_average().c_str());
  return 0;
}
