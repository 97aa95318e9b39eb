/*
 * Runs other programs from a test and talks to them over pipes. run_program does it all in one
 * call: it feeds the input, collects the output and waits for the end. ChildProcess keeps a
 * program running with its stdin and stdout held open. PeerProcess builds on it: it starts the
 * test's own binary again in a named network namespace, and a reader thread turns the output lines
 * into reports. That thread and the test's calls share `reports_` and `closed_` under `mutex_`,
 * and `changed_` wakes the waiting calls.
 */
#include "zelvo_test/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zelvo_test {

CommandResult run_program(const std::vector<std::string>& args, bool keep_stderr,
                          const std::string& input) {
  int out_pipe[2];
  int in_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
  // The pointers borrow the strings in `args`, which outlive the call; execvp needs the closing
  // null pointer.
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    // With `keep_stderr` both streams go into the same pipe, so `out` holds them mixed in the
    // order written.
    if (keep_stderr) {
      ::dup2(out_pipe[1], 2);
    } else {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
    }
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(in_pipe[0]);
  if (!input.empty()) {
    const ssize_t ignored = ::write(in_pipe[1], input.data(), input.size());
    (void)ignored;
  }
  ::close(in_pipe[1]);
  CommandResult result;
  char buffer[4096];
  // Reading ends when the last write end of the pipe is closed, which is why the parent closed its
  // own copy above. The output is drained before waitpid, as a child blocked on a full pipe would
  // never exit.
  for (;;) {
    const ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit code of 127 can mean that execvp failed in the child; -1 means the program did not
  // exit normally, for instance that a signal ended it.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ChildProcess::ChildProcess(std::vector<std::string> args) : args_(std::move(args)) {
  // A child that dies must show up as a failed write, not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<char*> argv;
  for (auto& arg : args_) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int in_pipe[2];
  int out_pipe[2];
  // O_CLOEXEC closes the original descriptors at exec, while the copies dup2 makes on 0 and 1 stay
  // open. It also keeps programs started later from inheriting this child's stdin, which would
  // hold it open after close_stdin.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  stdin_ = in_pipe[1];
  stdout_ = out_pipe[0];
}

// A child nobody has waited for is killed and reaped here, so none outlives its object.
ChildProcess::~ChildProcess() {
  close_stdin();
  if (pid_ > 0 && !waited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (stdout_ >= 0) ::close(stdout_);
}

// A pipe may take part of the bytes, so the rest is written in further rounds. False means that a
// write failed, for instance because the child has closed its stdin; some bytes may have gone
// through by then.
bool ChildProcess::write_stdin(const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(stdin_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// The child sees end of input. The -1 makes a second call, such as the destructor's, do nothing.
void ChildProcess::close_stdin() {
  if (stdin_ >= 0) ::close(stdin_);
  stdin_ = -1;
}

void ChildProcess::kill(int signal) { ::kill(pid_, signal); }

int ChildProcess::wait_exit() {
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Once reaped, the pid may be given to another process; the flag keeps the destructor from
  // killing it.
  waited_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Asks every 20 ms without blocking, and at least once even with no patience. On nullopt the child
// is still running and can be waited for again.
std::optional<int> ChildProcess::wait_exit_within(std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      waited_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Lines are served from `buffer_` first, and what follows a newline stays for the next call: a
// chunk "a\nb" returns "a" and keeps "b" until its newline comes. Running out of patience and the
// end of the output both give nullopt.
std::optional<std::string> ChildProcess::next_output_line(std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    // Worked out anew each round, so that output arriving in small pieces cannot stretch the total
    // wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{stdout_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string own_program() {
  char self[4096] = {};
  // readlink adds no terminating NUL, so the string is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string();
}

namespace {

// Builds an `ip netns exec` command that runs this same binary under `env`, with the `environment`
// entries set and the filter narrowed to `test`. Disabled tests are allowed, so a peer half can be
// a disabled test that an ordinary run leaves out.
std::vector<std::string> peer_args(const std::string& netns,
                                   const std::vector<std::string>& environment,
                                   const std::string& test) {
  std::vector<std::string> args{"ip", "netns", "exec", netns, "env"};
  args.insert(args.end(), environment.begin(), environment.end());
  args.push_back(own_program());
  args.push_back("--gtest_filter=" + test);
  args.push_back("--gtest_also_run_disabled_tests");
  return args;
}

}  // namespace

PeerProcess::PeerProcess(const std::string& netns, const std::vector<std::string>& environment,
                         const std::string& test)
    : child_(peer_args(netns, environment, test)) {
  // The thread uses the child and the shared report state, so it starts in the body, when the
  // members are already constructed.
  reader_ = std::thread([this] { read_reports(); });
}

// Asks the peer to quit, closes its stdin and allows it 30 seconds; a peer that overstays is
// killed, and either that or a nonzero exit code fails the test. The join comes last because the
// reader returns when the peer's output ends.
PeerProcess::~PeerProcess() {
  send("QUIT");
  child_.close_stdin();
  const auto status = child_.wait_exit_within(std::chrono::seconds(30));
  if (!status) {
    ADD_FAILURE() << "the peer half did not end";
    child_.kill(SIGKILL);
    child_.wait_exit();
  } else {
    EXPECT_EQ(*status, 0) << "the peer half ended unsuccessfully";
  }
  reader_.join();
}

void PeerProcess::send(const std::string& line) { child_.write_stdin(line + "\n"); }

void PeerProcess::read_reports() {
  // Lines come as long as the child's output is open; a long patience, as the
  // peer may stay quiet for the whole of a test.
  for (;;) {
    auto line = child_.next_output_line(std::chrono::hours(1));
    if (!line) break;
    // The first space splits kind from rest: "SEEN a b" becomes kind "SEEN" and rest "a b". Lines
    // without a space are skipped.
    const auto space = line->find(' ');
    if (space == std::string::npos) continue;
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(Report{line->substr(0, space), line->substr(space + 1)});
    }
    changed_.notify_all();
  }
  {
    // Set under the lock, so a waiting call cannot check `closed_` and then miss the wake-up that
    // follows.
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

// Takes the oldest report of this kind that `next` has not yet returned, so repeated calls walk
// through them in order. Reports are searched before `closed_` is checked, so those that came
// before the peer ended are still delivered.
std::optional<std::string> PeerProcess::next(const std::string& kind,
                                             std::chrono::milliseconds within) {
  std::unique_lock lock(mutex_);
  // One fixed deadline for the whole call: reports of other kinds wake the loop but do not extend
  // it.
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    for (auto& report : reports_) {
      if (report.kind == kind && !report.taken) {
        report.taken = true;
        return report.rest;
      }
    }
    if (closed_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      return std::nullopt;
    }
  }
}

// Unlike `next`, this neither heeds nor sets `taken`: it can return a report already taken, and
// the same one again on a later call. `match` runs with `mutex_` held.
std::optional<std::string> PeerProcess::wait_for(
    const std::string& kind, const std::function<bool(const std::string&)>& match,
    std::chrono::milliseconds within) {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    for (const auto& report : reports_) {
      if (report.kind == kind && match(report.rest)) return report.rest;
    }
    if (closed_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      return std::nullopt;
    }
  }
}

// Counts what has arrived so far without waiting, taken reports included.
std::size_t PeerProcess::count(const std::string& kind,
                               const std::function<bool(const std::string&)>& match) {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& report : reports_) n += report.kind == kind && match(report.rest);
  return n;
}

}  // namespace zelvo_test
