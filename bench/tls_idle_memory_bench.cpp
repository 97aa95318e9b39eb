// Server memory per TLS connection that never finishes its handshake: the
// server harness serves HTTPS; 64 connections are opened to it and held, and
// the growth of the server's resident memory, divided by 64, is what each
// costs. Three kinds, taken in turns in every round:
//   silent     connects and sends nothing;
//   hello      sends a ClientHello, then nothing (the server has answered
//              with its whole flight and waits for the client's);
//   finished   completes the handshake, asks for the info route once and
//              stays open (for comparison: a connection past its handshake).
// Every kind gets a server of its own, and two batches of connections one
// after the other: the first shows what the server takes from the system for
// them, the second what they cost once it keeps memory from the first. Each
// harness given is measured in every round, so that two builds can be
// compared in the same run. Asserts nothing.
//
//   tls_idle_memory_bench [rounds] [server_harness...]
//
// Defaults: 3 rounds, ../tools/server_harness beside this program. The run
// happens in a network namespace of its own (loopback only).

#include "bench_support.hpp"

#include <trevalin/crypto/cert.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::connect_from;

using namespace std::chrono_literals;

constexpr int kConnections = 64;

struct Identity {
  std::string key_pem;
  std::string cert_pem;
};

Identity make_identity() {
  auto generated = trevalin::crypto::cert::generate_self_signed();
  if (!generated) {
    std::fprintf(stderr, "identity generation failed\n");
    std::exit(1);
  }
  return {generated->private_key_pem, generated->certificate_pem};
}

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A client context that presents its own certificate (the server asks for
// one) and takes any server certificate.
SSL_CTX* client_context(const Identity& identity) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  BIO* cert_bio = BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  if (cert == nullptr || key == nullptr || SSL_CTX_use_certificate(context, cert) != 1 ||
      SSL_CTX_use_PrivateKey(context, key) != 1) {
    std::fprintf(stderr, "client identity unusable\n");
    std::exit(1);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  return context;
}

enum class Kind { Silent, Hello, Finished };
const char* name_of(Kind kind) {
  switch (kind) {
    case Kind::Silent:
      return "silent";
    case Kind::Hello:
      return "hello";
    case Kind::Finished:
      return "finished";
  }
  return "";
}

// One held connection; closed when destroyed.
class Held {
 public:
  Held(Kind kind, std::uint16_t port, SSL_CTX* context, int index) {
    fd_ = connect_from("127.0.0." + std::to_string(1 + index % 32), port);
    if (fd_ < 0) return;
    if (kind == Kind::Silent) {
      ok_ = true;
      return;
    }
    ssl_ = SSL_new(context);
    if (kind == Kind::Hello) {
      // The ClientHello is made into memory and sent; the server's answer is
      // never read.
      BIO* in = BIO_new(BIO_s_mem());
      BIO* out = BIO_new(BIO_s_mem());
      SSL_set_bio(ssl_, in, out);
      SSL_set_connect_state(ssl_);
      SSL_do_handshake(ssl_);
      char* data = nullptr;
      const long size = BIO_get_mem_data(out, &data);
      ok_ = size > 0 && ::send(fd_, data, static_cast<std::size_t>(size), MSG_NOSIGNAL) == size;
      return;
    }
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) return;
    static constexpr char kRequest[] = "GET /api/trevalin/v2/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (SSL_write(ssl_, kRequest, sizeof kRequest - 1) <= 0) return;
    std::string answer;
    char buffer[4096];
    while (answer.find("\"alias\"") == std::string::npos || answer.back() != '}') {
      const int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n <= 0) return;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    ok_ = answer.rfind("HTTP/1.1 200 ", 0) == 0;
  }
  ~Held() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool ok_ = false;
};

// KiB of server memory per connection of this kind, and how many were held.
struct Cost {
  double per_connection_kib = 0;
  int held = 0;
};

Cost hold_batch(const bench::Harness& harness, Kind kind, SSL_CTX* context) {
  const long before = harness.rss_kib();
  std::vector<std::unique_ptr<Held>> held;
  int ok = 0;
  for (int i = 0; i < kConnections; ++i) {
    held.push_back(std::make_unique<Held>(kind, harness.port(), context, i));
    ok += held.back()->ok() ? 1 : 0;
  }
  // The server has taken each connection in and answered what it got.
  std::this_thread::sleep_for(1500ms);
  const long during = harness.rss_kib();
  held.clear();
  // Closed connections are gone before the next batch.
  std::this_thread::sleep_for(1500ms);
  return Cost{static_cast<double>(during - before) / kConnections, ok};
}

// A server of its own per kind: the first batch (cold: the memory the
// allocator takes from the system for them) and a second one after it
// (warm: what it keeps from the first is used again).
std::pair<Cost, Cost> measure(const std::string& path, const std::string& config, Kind kind,
                              SSL_CTX* context) {
  bench::Harness harness(path, config);
  // One whole exchange first, so that what every connection shares (the
  // runtime's threads, the context) is in place.
  { Held warm(Kind::Finished, harness.port(), context, 0); }
  std::this_thread::sleep_for(500ms);
  const Cost cold = hold_batch(harness, kind, context);
  const Cost warm = hold_batch(harness, kind, context);
  return {cold, warm};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  std::vector<std::string> harnesses;
  for (int i = 2; i < argc; ++i) harnesses.emplace_back(argv[i]);
  if (harnesses.empty()) harnesses.push_back(bench::default_harness_path());
  if (!bench::enter_private_network()) {
    std::fprintf(stderr, "no private network namespace\n");
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);

  const Identity server_identity = make_identity();
  const Identity client_identity = make_identity();
  SSL_CTX* context = client_context(client_identity);
  const std::string config =
      R"({"port":0,"alias":"Bench","deviceModel":null,"deviceType":"DESKTOP",)"
      R"("fingerprint":"BENCH","verifyChecksums":false,"webMode":"disabled","privateKey":)" +
      json_text(server_identity.key_pem) + R"(,"certificate":)" +
      json_text(server_identity.cert_pem) + "}";

  const Kind kinds[] = {Kind::Silent, Kind::Hello, Kind::Finished};
  std::printf("server resident memory per TLS connection, %d connections held at once, KiB: "
              "cold (first batch) / warm (second batch)\n",
              kConnections);
  std::printf("%-5s | %-36s", "round", "harness");
  for (const Kind kind : kinds) std::printf(" | %-17s", name_of(kind));
  std::printf("\n");
  for (int round = 1; round <= rounds; ++round) {
    for (const auto& path : harnesses) {
      std::string shown = path;
      if (shown.size() > 36) shown = "..." + shown.substr(shown.size() - 33);
      std::printf("%-5d | %-36s", round, shown.c_str());
      for (const Kind kind : kinds) {
        const auto [cold, warm] = measure(path, config, kind, context);
        std::printf(" | %6.1f / %6.1f%s", cold.per_connection_kib, warm.per_connection_kib,
                    cold.held == kConnections && warm.held == kConnections ? "  " : " !");
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  std::printf("(! : not every connection got as far as its kind)\n");
  SSL_CTX_free(context);
  return 0;
}
