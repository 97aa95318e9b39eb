// Many small files through the C interface on both sides, and the CPU of one
// register exchange.
//
//   capi_smallfiles_bench [--files N] [--many-files N] [--size-kib N] [--rounds N]
//                         [--handshakes N] [--register-calls N] [--dir DIR]
//                         [--skip-many] [--skip-register] [--register-over http|https|both]
//                         [--only KIND[,KIND...]]
//
// Sending: `files` files (default 2,000) of `size-kib` KiB (default 4) go in
// one session, as the application sends a folder: one prepare-upload offering
// them all with their SHA-256 sums, then one upload per file, one after the
// other, each with a progress callback that reads its event as the
// application does. The receiving engine runs in a child process with
// checksums on, accepts every offer and answers every file with a path, as
// the application's owner of the server does. The sums are computed once
// before the rounds (hashing is measured elsewhere). Beside it, in the same
// rounds:
//   - a `tar | socat | tar` copy of the same files over loopback (the command
//     is printed), the baseline of both transports;
//   - for HTTPS, a loop of bare mutual-TLS handshakes over loopback with the
//     same two certificates, OpenSSL only, no session reuse (the floor of a
//     transport that opens one TLS connection per file).
// Then `many-files` files (default 20,000) in one session over both
// transports, to show that the cost per file does not grow with the session.
//
// Register exchange: a discovery instance of this process probes the
// receiving engine's servers `register-calls` times (default 500) per
// transport, one call after the other; the CPU time of each process
// (getrusage, all threads) over the loop, divided by the calls, is the cost
// of one exchange on each side.
//
// Each round runs every kind once, a different one first in each round;
// figures per round and their medians. Runs in a network namespace of its own
// (needs root or user namespaces).

#include <zelvo.h>

#include "bench_support.hpp"
#include "capi_bench_support.hpp"

#include <nlohmann/json.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::take;

using bench::enter_private_network;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of this whole process so far (user and system, all threads).
double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> read_line(int fd) {
  std::string line;
  char c;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

// ---- the receiving engine (child process) ----------------------------------

// Accepts every offer and saves each file under `dir`/<session>/<name>, as
// the application's owner of the server does.
struct Receiver {
  std::atomic<std::int64_t> handle{-1};
  fs::path dir;

  static void callback(const char* text, void* ctx) {
    auto* self = static_cast<Receiver*>(ctx);
    const auto event = json::parse(text, nullptr, false);
    if (!event.is_object()) return;
    const std::string type = event.value("type", "");
    if (type == "prepareUpload") {
      json ids = json::array();
      for (const auto& [id, file] : event["files"].items()) ids.push_back(id);
      const std::string session = event["sessionId"];
      std::error_code ignored;
      fs::create_directories(self->dir / session, ignored);
      zelvo_respond_prepare_upload(self->handle, session.c_str(), ids.dump().c_str());
    } else if (type == "fileUpload") {
      const std::string session = event["sessionId"];
      const std::string file_id = event["fileId"];
      const std::string name = event["file"]["fileName"];
      const std::string path = (self->dir / session / name).string();
      zelvo_respond_file_upload(self->handle, session.c_str(), file_id.c_str(), path.c_str());
    }
  }
};

// Reports its identity and ports, then answers each "cpu" line with its CPU
// seconds so far, until the control pipe closes.
[[noreturn]] void run_receivers(const fs::path& dir, int report, int control) {
  zelvo_init();
  const json identity = take(zelvo_generate_security_context());
  json ports = {{"fingerprint", identity["fingerprint"]},
                {"certificate", identity["certificate"]},
                {"privateKey", identity["privateKey"]}};
  for (const bool https : {false, true}) {
    auto* receiver = new Receiver();  // lives as long as the process
    receiver->dir = dir / (https ? "recv-https" : "recv-http");
    fs::create_directories(receiver->dir);
    const auto started = bench::start_receiving_server(identity, https, true,
                                                       &Receiver::callback, receiver);
    receiver->handle = started.handle;
    ports[https ? "https" : "plain"] = started.port;
  }
  if (!write_all(report, ports.dump() + "\n")) std::_Exit(1);
  while (auto line = read_line(control)) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f\n", process_cpu_seconds());
    if (!write_all(report, text)) break;
  }
  std::_Exit(0);
}

struct ChildLink {
  int report = -1;
  int control = -1;

  double cpu_seconds() const {
    if (!write_all(control, "cpu\n")) std::exit(1);
    const auto line = read_line(report);
    if (!line) std::exit(1);
    return std::atof(line->c_str());
  }
};

// ---- the files -----------------------------------------------------------------

struct SourceFile {
  std::string id;
  std::string name;
  fs::path path;
  std::string sha256;
};

std::string sha256_hex(const std::vector<unsigned char>& bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::vector<SourceFile> make_files(const fs::path& folder, std::size_t count, std::size_t size) {
  fs::create_directories(folder);
  std::vector<SourceFile> files;
  files.reserve(count);
  std::uint64_t state = 0x9E3779B97F4A7C15ull ^ count;
  std::vector<unsigned char> bytes(size);
  for (std::size_t i = 0; i < count; ++i) {
    for (auto& b : bytes) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      b = static_cast<unsigned char>(state);
    }
    char name[32];
    std::snprintf(name, sizeof name, "f%06zu.bin", i);
    SourceFile file{"id" + std::to_string(i), name, folder / name, sha256_hex(bytes)};
    std::ofstream(file.path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    files.push_back(std::move(file));
  }
  return files;
}

// ---- the engine's send -------------------------------------------------------

// What the application does with an upload progress event on the engine
// thread: read it and update the transfer's state under a lock.
struct ProgressState {
  std::mutex mutex;
  std::uint64_t sent = 0;
  std::uint64_t events = 0;

  static void working(const char* text, void* ctx) {
    auto* self = static_cast<ProgressState*>(ctx);
    const auto event = json::parse(text, nullptr, false);
    const std::uint64_t sent = event.value("sent", std::uint64_t{0});
    std::lock_guard lock(self->mutex);
    self->sent = sent;
    ++self->events;
  }
};

struct Identity {
  std::string fingerprint;
  std::string certificate;
  std::string private_key;
};

// Seconds for the whole session, or an error text.
struct SendRun {
  double seconds = 0;
  std::string error;
  std::string session;
  // CPU time of each process over the run (getrusage, all threads).
  double sender_cpu = 0;
  double receiver_cpu = 0;
};

SendRun engine_send(const ChildLink& child, const Identity& me, const std::string& receiver_fp,
                    bool https, int port, const std::vector<SourceFile>& files, std::size_t size) {
  const json target = bench::send_target(me.private_key, me.certificate, https, port, receiver_fp);
  json prepare = bench::prepare_request(target, me.fingerprint, https);
  json offered = json::object();
  for (const auto& file : files) {
    offered[file.id] = {{"id", file.id},
                        {"fileName", file.name},
                        {"size", size},
                        {"fileType", "application/octet-stream"},
                        {"sha256", file.sha256}};
  }
  prepare["files"] = std::move(offered);
  const std::string prepare_text = prepare.dump();

  const double child_before = child.cpu_seconds();
  const double self_before = process_cpu_seconds();
  const auto start = Clock::now();
  const auto prepared = take(zelvo_send_prepare_upload(prepare_text.c_str(), -1));
  if (prepared.value("statusCode", 0) != 200) return {0, "prepare-upload: " + prepared.dump(), {}};
  const std::string session = prepared["sessionId"];
  const json& tokens = prepared["files"];
  for (const auto& file : files) {
    json upload = target;
    upload["sessionId"] = session;
    upload["fileId"] = file.id;
    upload["token"] = tokens[file.id];
    upload["path"] = file.path.string();
    upload["contentLength"] = size;
    ProgressState progress;
    const auto result = take(zelvo_send_upload_file(upload.dump().c_str(), -1,
                                                    &ProgressState::working, &progress));
    if (result != json({{"ok", true}})) return {0, file.name + ": " + result.dump(), {}};
    if (progress.sent != size) return {0, file.name + ": progress did not reach the size", {}};
  }
  const double seconds = seconds_since(start);
  const double self_after = process_cpu_seconds();
  const double child_after = child.cpu_seconds();
  return {seconds, {}, session, self_after - self_before, child_after - child_before};
}

bool same_files(const std::vector<SourceFile>& files, const fs::path& folder) {
  for (const auto& file : files) {
    std::ifstream a(file.path, std::ios::binary), b(folder / file.name, std::ios::binary);
    if (!b) return false;
    const std::string x((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
    const std::string y((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
    if (x != y) return false;
  }
  return true;
}

// ---- tar | socat | tar ---------------------------------------------------------

bool port_listening(int port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(in, line)) {
      // local address column, then state 0A (LISTEN)
      if (line.find(wanted) != std::string::npos && line.find(" 0A ") != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

std::string tar_receiver_command(const fs::path& out, int port) {
  return "socat -u TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr STDOUT | tar -C " +
         out.string() + " -xf -";
}
std::string tar_sender_command(const fs::path& source, int port) {
  return "tar -C " + source.string() + " -cf - . | socat -u STDIN TCP:127.0.0.1:" +
         std::to_string(port);
}

// Seconds from the sender's start until the receiving tar has written
// everything; negative on failure.
double tar_copy(const fs::path& source, const fs::path& out, int port) {
  fs::create_directories(out);
  // Spawned, not forked: a fork of this process copies the page tables of
  // both engines' mappings, which would count against the baseline.
  const std::string command = tar_receiver_command(out, port);
  char* const spawn_argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                              const_cast<char*>(command.c_str()), nullptr};
  pid_t receiver = -1;
  if (::posix_spawn(&receiver, "/bin/sh", nullptr, nullptr, spawn_argv, environ) != 0) return -1;
  const auto waited = Clock::now();
  while (!port_listening(port)) {
    if (seconds_since(waited) > 10) {
      ::kill(receiver, SIGKILL);
      ::waitpid(receiver, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto start = Clock::now();
  const int sent = std::system(tar_sender_command(source, port).c_str());
  int status = 0;
  // The sender is done; the receiver ends at the end of the stream.
  for (;;) {
    const pid_t done = ::waitpid(receiver, &status, WNOHANG);
    if (done == receiver) break;
    if (seconds_since(start) > 120) {
      ::kill(receiver, SIGKILL);
      ::waitpid(receiver, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double seconds = seconds_since(start);
  if (sent != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return seconds;
}

// ---- bare mutual-TLS handshakes --------------------------------------------------

struct TlsIdentity {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
};

TlsIdentity read_identity(const std::string& cert_pem, const std::string& key_pem) {
  TlsIdentity identity;
  BIO* c = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  identity.cert = PEM_read_bio_X509(c, nullptr, nullptr, nullptr);
  BIO_free(c);
  BIO* k = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  identity.key = PEM_read_bio_PrivateKey(k, nullptr, nullptr, nullptr);
  BIO_free(k);
  return identity;
}

int accept_any(int, X509_STORE_CTX*) { return 1; }

SSL_CTX* bare_context(bool server, const TlsIdentity& identity) {
  SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_use_certificate(ctx, identity.cert);
  SSL_CTX_use_PrivateKey(ctx, identity.key);
  // Self-signed on both sides: the peer's certificate is asked for and
  // accepted (the engine checks a pin, which costs next to nothing).
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, accept_any);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  return ctx;
}

// Handshakes per second: each a new TCP connection, a full mutual-TLS
// handshake and one byte from client to server so that both ends are done.
double bare_handshakes(const TlsIdentity& client_id, const TlsIdentity& server_id, int count,
                       std::string* protocol) {
  SSL_CTX* server_ctx = bare_context(true, server_id);
  SSL_CTX* client_ctx = bare_context(false, client_id);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0) {
    return -1;
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::atomic<int> served{0};
  std::thread server([&] {
    for (int i = 0; i < count; ++i) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      SSL* ssl = SSL_new(server_ctx);
      SSL_set_fd(ssl, fd);
      char byte;
      if (SSL_accept(ssl) == 1 && SSL_read(ssl, &byte, 1) == 1) ++served;
      SSL_free(ssl);
      ::close(fd);
    }
  });
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
    SSL* ssl = SSL_new(client_ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
      if (protocol && protocol->empty()) *protocol = SSL_get_version(ssl);
      SSL_write(ssl, "k", 1);
    }
    // Waits for the server's end, so the next handshake never overlaps.
    char byte;
    SSL_read(ssl, &byte, 1);
    SSL_free(ssl);
    ::close(fd);
  }
  const double seconds = seconds_since(start);
  server.join();
  ::close(listener);
  SSL_CTX_free(server_ctx);
  SSL_CTX_free(client_ctx);
  if (served != count) return -1;
  return count / seconds;
}

// ---- register exchanges ----------------------------------------------------------

struct RegisterCost {
  double sender_ms = 0;    // CPU per call, this process
  double receiver_ms = 0;  // CPU per call, the receiving engine
  double wall_ms = 0;
  std::string error;
};

RegisterCost register_loop(std::int64_t discovery, const ChildLink& child, int port, bool https,
                           int calls) {
  const char* protocol = https ? "HTTPS" : "HTTP";
  // One call first, so that what is made once per process is not counted.
  auto first = take(zelvo_discovery_probe(discovery, "127.0.0.1", port, protocol));
  if (!first.is_object() || first.contains("error")) return {0, 0, 0, "probe: " + first.dump()};
  const double child_before = child.cpu_seconds();
  const double self_before = process_cpu_seconds();
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    auto result = take(zelvo_discovery_probe(discovery, "127.0.0.1", port, protocol));
    if (result.contains("error")) return {0, 0, 0, "probe: " + result.dump()};
  }
  const double wall = seconds_since(start);
  const double self_after = process_cpu_seconds();
  const double child_after = child.cpu_seconds();
  return {(self_after - self_before) * 1000 / calls, (child_after - child_before) * 1000 / calls,
          wall * 1000 / calls, {}};
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void clear_folder(const fs::path& folder) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) fs::remove_all(entry, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 2000;
  std::size_t many = 20000;
  std::size_t size_kib = 4;
  int rounds = 3;
  int handshakes = 500;
  int register_calls = 500;
  bool skip_many = false;
  bool skip_register = false;
  std::string register_over = "both";
  // Kinds to run, separated by commas (tar, http, https, handshakes,
  // many-http, many-https); all when empty.
  std::string only;
  fs::path dir = "/var/tmp/zelvo-smallfiles-bench";
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "0";
    if (flag == "--skip-many") {
      skip_many = true;
      continue;
    }
    if (flag == "--skip-register") {
      skip_register = true;
      continue;
    }
    if (flag == "--files") count = std::strtoul(value, nullptr, 10);
    if (flag == "--many-files") many = std::strtoul(value, nullptr, 10);
    if (flag == "--size-kib") size_kib = std::strtoul(value, nullptr, 10);
    if (flag == "--rounds") rounds = std::max(1, std::atoi(value));
    if (flag == "--handshakes") handshakes = std::max(1, std::atoi(value));
    if (flag == "--register-calls") register_calls = std::max(1, std::atoi(value));
    if (flag == "--register-over") register_over = value;
    if (flag == "--dir") dir = value;
    if (flag == "--only") only = value;
    ++i;
  }
  if (!enter_private_network()) {
    std::cerr << "needs a network namespace of its own (root or user namespaces)\n";
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::size_t size = size_kib * 1024;
  const auto files = make_files(dir / "src", count, size);
  std::vector<SourceFile> many_files;
  if (!skip_many) many_files = make_files(dir / "src-many", many, size);

  const auto child =
      bench::fork_child([&](int report, int control) { run_receivers(dir, report, control); });
  if (child.pid < 0) return 1;
  const ChildLink link{child.report, child.control};
  const auto line = read_line(link.report);
  const json ports = line ? json::parse(*line, nullptr, false) : json();
  if (!ports.is_object()) return 1;
  const std::string receiver_fp = ports["fingerprint"];
  const int http_port = ports["plain"];
  const int https_port = ports["https"];

  zelvo_init();
  const json generated = take(zelvo_generate_security_context());
  const Identity me{generated["fingerprint"], generated["certificate"], generated["privateKey"]};
  const TlsIdentity client_tls = read_identity(me.certificate, me.private_key);
  const TlsIdentity server_tls = read_identity(ports["certificate"], ports["privateKey"]);

  const fs::path tar_out = dir / "tar-out";
  // Below the kernel's range of ephemeral ports, so that no connection of
  // the engines (which pick their local ports there) holds it.
  const int tar_port = 20000 + static_cast<int>(::getpid() % 10000);
  std::printf("%zu files of %zu KiB in one session, checksums on, %d rounds; receiver: the engine\n"
              "in a child process through the C interface; sender: this process through the C "
              "interface\n",
              count, size_kib, rounds);
  std::printf("baseline: %s  &&  %s\n", tar_receiver_command(tar_out, tar_port).c_str(),
              tar_sender_command(dir / "src", tar_port).c_str());
  std::printf("TLS baseline: %d bare mutual-TLS handshakes (OpenSSL, same certificates, new TCP "
              "connection each, no session reuse, one byte after)\n",
              handshakes);

  enum Slot { kTar, kHttp, kHttps, kHandshakes, kManyHttp, kManyHttps, kSlots };
  const char* const kKindNames[kSlots] = {"tar",        "http",      "https",
                                          "handshakes", "many-http", "many-https"};
  std::vector<std::vector<double>> per_round(kSlots);
  std::vector<std::string> errors(kSlots);
  std::string tls_version;
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> figures(kSlots, 0);
    // Sender and receiver CPU per file, microseconds.
    std::vector<std::pair<double, double>> cpu_per_file(kSlots);
    for (int turn = 0; turn < kSlots; ++turn) {
      const int slot = (turn + round) % kSlots;
      if (!errors[slot].empty()) continue;
      if ((slot == kManyHttp || slot == kManyHttps) && skip_many) continue;
      if (!only.empty() && ("," + only + ",").find(std::string(",") + kKindNames[slot] + ",") ==
                               std::string::npos) {
        continue;
      }
      clear_folder(dir / "recv-http");
      clear_folder(dir / "recv-https");
      fs::remove_all(tar_out);
      ::sync();
      switch (slot) {
        case kTar: {
          const double seconds = tar_copy(dir / "src", tar_out, tar_port);
          if (seconds < 0) {
            errors[slot] = "the tar pipeline failed";
          } else if (round == 0 && !same_files(files, tar_out)) {
            errors[slot] = "the tar copy differs from the source";
          } else {
            figures[slot] = count / seconds;
          }
          break;
        }
        case kHttp:
        case kHttps:
        case kManyHttp:
        case kManyHttps: {
          const bool https = slot == kHttps || slot == kManyHttps;
          const auto& set = (slot == kManyHttp || slot == kManyHttps) ? many_files : files;
          const auto run = engine_send(link, me, receiver_fp, https, https ? https_port : http_port, set,
                                       size);
          if (!run.error.empty()) {
            errors[slot] = run.error;
          } else if (round == 0 &&
                     !same_files(set, dir / (https ? "recv-https" : "recv-http") / run.session)) {
            errors[slot] = "the received files differ from the source";
          } else {
            figures[slot] = set.size() / run.seconds;
            if (slot == kHttp || slot == kHttps) {
              cpu_per_file[slot] = {run.sender_cpu * 1e6 / set.size(),
                                    run.receiver_cpu * 1e6 / set.size()};
            }
          }
          break;
        }
        case kHandshakes: {
          const double rate = bare_handshakes(client_tls, server_tls, handshakes, &tls_version);
          if (rate < 0) {
            errors[slot] = "the bare handshakes failed";
          } else {
            figures[slot] = rate;
          }
          break;
        }
      }
      if (errors[slot].empty() && figures[slot] > 0) per_round[slot].push_back(figures[slot]);
    }
    std::printf("round %d: tar %.0f files/s | HTTP %.0f files/s (%.3fx tar) | HTTPS %.0f files/s "
                "(%.3fx tar, %.2fx of %.0f handshakes/s)",
                round + 1, figures[kTar], figures[kHttp],
                figures[kTar] > 0 ? figures[kHttp] / figures[kTar] : 0, figures[kHttps],
                figures[kTar] > 0 ? figures[kHttps] / figures[kTar] : 0,
                figures[kHandshakes] > 0 ? figures[kHttps] / figures[kHandshakes] : 0,
                figures[kHandshakes]);
    if (!skip_many) {
      std::printf(" | %zu files: HTTP %.0f files/s (x%.2f the time of %zu), HTTPS %.0f files/s "
                  "(x%.2f)",
                  many, figures[kManyHttp],
                  figures[kManyHttp] > 0 && figures[kHttp] > 0
                      ? (many / figures[kManyHttp]) / (count / figures[kHttp])
                      : 0,
                  count, figures[kManyHttps],
                  figures[kManyHttps] > 0 && figures[kHttps] > 0
                      ? (many / figures[kManyHttps]) / (count / figures[kHttps])
                      : 0);
    }
    for (const int slot : {kHttp, kHttps}) {
      if (figures[slot] <= 0) continue;
      std::printf(" | %s CPU per file: sender %.0f us, receiver %.0f us",
                  slot == kHttp ? "HTTP" : "HTTPS", cpu_per_file[slot].first,
                  cpu_per_file[slot].second);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  clear_folder(dir / "recv-http");
  clear_folder(dir / "recv-https");
  fs::remove_all(tar_out);

  const char* names[kSlots] = {"tar | socat | tar", "engine, HTTP", "engine, HTTPS pinned",
                               "bare mutual-TLS handshakes", "engine, HTTP, many files",
                               "engine, HTTPS, many files"};
  for (int slot = 0; slot < kSlots; ++slot) {
    if (!errors[slot].empty()) std::printf("%s failed: %s\n", names[slot], errors[slot].c_str());
  }
  const double tar = median(per_round[kTar]);
  const double http = median(per_round[kHttp]);
  const double https = median(per_round[kHttps]);
  const double bare = median(per_round[kHandshakes]);
  std::printf("medians: tar %.0f files/s; HTTP %.0f files/s = %.3fx tar (%.3f ms per file); "
              "HTTPS %.0f files/s = %.3fx tar, %.2fx of %.0f bare handshakes/s (%s) "
              "(%.3f ms per file)\n",
              tar, http, tar > 0 ? http / tar : 0, http > 0 ? 1000 / http : 0, https,
              tar > 0 ? https / tar : 0, bare > 0 ? https / bare : 0, bare, tls_version.c_str(),
              https > 0 ? 1000 / https : 0);
  if (!skip_many) {
    const double many_http = median(per_round[kManyHttp]);
    const double many_https = median(per_round[kManyHttps]);
    std::printf("%zu files: HTTP %.0f files/s, %.2fx the time of %zu (limit 10x); HTTPS %.0f "
                "files/s, %.2fx (limit 10x)\n",
                many, many_http, many_http > 0 && http > 0 ? (many / many_http) / (count / http) : 0,
                count, many_https,
                many_https > 0 && https > 0 ? (many / many_https) / (count / https) : 0);
  }

  if (!skip_register) {
    const json config = {{"alias", "Bench Prober"},
                         {"fingerprint", me.fingerprint},
                         {"port", 53317},
                         {"multicastPort", 53317},
                         {"protocol", "HTTP"},
                         {"download", false},
                         {"certPem", me.certificate},
                         {"privateKeyPem", me.private_key},
                         {"timeoutMs", 5000}};
    const auto started = take(zelvo_start_discovery(
        config.dump().c_str(), [](const char*, void*) {}, nullptr));
    if (!started.contains("handle")) {
      std::printf("register: discovery did not start: %s\n", started.dump().c_str());
    } else {
      const std::int64_t discovery = started["handle"];
      std::printf("register exchange: %d probe calls per round and transport, one after the "
                  "other; CPU per call on each side (getrusage of each process)\n",
                  register_calls);
      for (int round = 0; round < rounds; ++round) {
        for (const bool https : {false, true}) {
          if (register_over != "both" && register_over != (https ? "https" : "http")) continue;
          const auto cost =
              register_loop(discovery, link, https ? https_port : http_port, https, register_calls);
          if (!cost.error.empty()) {
            std::printf("register %s failed: %s\n", https ? "HTTPS" : "HTTP", cost.error.c_str());
            continue;
          }
          std::printf("round %d: register over %-5s: sender %.3f ms CPU, receiver %.3f ms CPU, "
                      "%.3f ms wall per call\n",
                      round + 1, https ? "HTTPS" : "HTTP", cost.sender_ms, cost.receiver_ms,
                      cost.wall_ms);
        }
      }
      zelvo_stop_discovery(discovery);
    }
  }

  ::close(link.control);
  ::waitpid(child.pid, nullptr, 0);
  fs::remove_all(dir);
  return 0;
}
