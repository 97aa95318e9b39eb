#pragma once

// Child processes of a test: a program run to its end with its output
// collected, a program driven through pipes, and a peer half (this very test
// program, one disabled test of it) run inside another network namespace.
//
// Argument lists are built before the fork: the engine's threads may be
// running, and a child only makes async-signal-safe calls until it executes
// the program (an allocation there can wait forever for a lock another thread
// held at the fork).

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelvo_test {

struct CommandResult {
  int exit_code = -1;
  std::string out;
};

// Runs a program with its arguments (no shell), feeds it `input`, collects
// its standard output and waits for it. Standard error is dropped unless
// `keep_stderr`. `args[0]` is a path, or a name looked up in PATH.
CommandResult run_program(const std::vector<std::string>& args, bool keep_stderr = false,
                          const std::string& input = {});

// A program run as a child process with pipes on its standard input and
// output; its standard error stays the test's. Killed when this object goes.
class ChildProcess {
 public:
  // `args[0]` is a path, or a name looked up in PATH.
  explicit ChildProcess(std::vector<std::string> args);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  virtual ~ChildProcess();

  pid_t pid() const { return pid_; }

  // False when the child no longer reads (it ended or closed its input).
  bool write_stdin(const std::string& bytes);
  void close_stdin();
  void kill(int signal);

  // Waits for the child's end: its exit code, or -1 when a signal ended it.
  int wait_exit();
  // As wait_exit, but nothing when it has not ended within `patience`.
  std::optional<int> wait_exit_within(std::chrono::milliseconds patience);

  // The next line of its output, or nothing when none comes within the
  // patience or the output ends.
  std::optional<std::string> next_output_line(
      std::chrono::milliseconds patience = std::chrono::seconds(20));

 private:
  std::vector<std::string> args_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool waited_ = false;
  std::string buffer_;
};

// The path of the running test program.
std::string own_program();

// One half of a two-namespace test: this test program run again inside the
// network namespace `netns` (`ip netns exec`), with only `test` (a disabled
// test that plays the peer) selected and `environment` ("NAME=value") set.
// It is driven by lines on its standard input and reports lines "KIND rest"
// on its output, which a reader thread collects. At the end it is sent
// "QUIT" and given time to stop; a peer that does not stop, or that ends
// unsuccessfully (its own failures and sanitizer reports included), fails
// the test.
class PeerProcess {
 public:
  PeerProcess(const std::string& netns, const std::vector<std::string>& environment,
              const std::string& test);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  void send(const std::string& line);

  // The rest of the first report of that kind not yet taken, in order;
  // nothing when none comes within the time.
  std::optional<std::string> next(const std::string& kind, std::chrono::milliseconds within);

  // The rest of the first report of that kind (taken or not) that satisfies
  // `match`; nothing when none comes within the time or the output ends.
  std::optional<std::string> wait_for(const std::string& kind,
                                      const std::function<bool(const std::string&)>& match,
                                      std::chrono::milliseconds within);

  std::size_t count(const std::string& kind, const std::function<bool(const std::string&)>& match);

 private:
  struct Report {
    std::string kind;
    std::string rest;
    bool taken = false;
  };
  void read_reports();

  ChildProcess child_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
  bool closed_ = false;
};

}  // namespace zelvo_test
