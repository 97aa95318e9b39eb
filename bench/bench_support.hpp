// What the benchmark programs share: a network namespace of their own, the
// source file they send, the process's peak memory, and the server harness
// as a child process.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// A blocking TCP connection from the local address `from` to 127.0.0.1:`port`;
// -1 when it cannot be made.
inline int connect_from(const std::string& from, std::uint16_t port) {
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

// The two ends of a forked child's pipes that the parent keeps: the child
// reports on `report` and runs until `control` closes.
struct ChildProcess {
  pid_t pid = -1;
  int report = -1;
  int control = -1;
};

// Forks the process of the receiving side. Benchmarks fork before they start
// an engine runtime of their own, since a fork keeps no threads. `run` gets the
// child's ends (report to write, control to read) and does not return.
template <typename Run>
ChildProcess fork_child(Run&& run) {
  int report[2], control[2];
  if (::pipe(report) != 0 || ::pipe(control) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(report[0]);
    ::close(control[1]);
    run(report[1], control[0]);
    std::_Exit(0);
  }
  ::close(report[1]);
  ::close(control[0]);
  return {pid, report[0], control[1]};
}

// Moves the process into a network namespace of its own with loopback up, so
// nothing it binds is reachable from a real interface. Without root a user
// namespace is made first.
inline bool enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (fd >= 0) ::close(fd);
  return up;
}

// A file of pseudo-random bytes (nothing on the way can compress it).
inline void write_source(const std::filesystem::path& path, std::size_t size) {
  std::vector<char> block(8 << 20);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (auto& c : block) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(block.size(), size - done);
    out.write(block.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

// Peak resident memory of this process since the last reset, in MiB.
inline double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}
inline void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The server harness beside this program: ../tools/server_harness.
inline std::string default_harness_path() {
  return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "tools" /
          "server_harness")
      .string();
}

// The server harness as a child process with the given configuration (JSON)
// that accepts every offer: its standard input held open (the server stops
// when it ends), its standard output drained by a thread.
class Harness {
 public:
  Harness(const std::string& path, const std::string& config) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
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
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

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

}  // namespace bench
