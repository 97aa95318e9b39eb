#pragma once

// Shared pieces of the server tests: an in-process server, identities made
// for the occasion, a temporary folder and a way to run curl and openssl.

#include <trevalin/crypto/cert.hpp>
#include <trevalin/http/server/server.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/oneshot.hpp>
#include <trevalin/util/runtime.hpp>

#include <gtest/gtest.h>
#include <zelvo_test/certificates.hpp>
#include <zelvo_test/process.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace server_test {

namespace fs = std::filesystem;
namespace server = trevalin::http::server;
namespace util = trevalin::util;

// ---------------------------------------------------------------- processes

using zelvo_test::CommandResult;

// Runs a program with its arguments (no shell), collects its standard output
// and waits for it. Standard error is dropped unless `keep_stderr`.
inline CommandResult run_command(const std::vector<std::string>& args, bool keep_stderr = false,
                                 const std::string& input = {}) {
  return zelvo_test::run_program(args, keep_stderr, input);
}

// What curl reports about one request: status code, HTTP version and body.
struct CurlResult {
  int exit_code = -1;
  int status = 0;
  std::string http_version;
  std::string content_type;
  std::string body;
};

// curl with the given extra arguments against `url`; the last line of its
// output carries the status, version and content type.
inline CurlResult curl(const std::string& url, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{
      "curl", "-sS", "--max-time", "20",
      "-o",   "-",   "-w",         "\n%{http_code} %{http_version} %{content_type}"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  const auto run = run_command(args);
  CurlResult result;
  result.exit_code = run.exit_code;
  const auto newline = run.out.rfind('\n');
  if (newline == std::string::npos) return result;
  result.body = run.out.substr(0, newline);
  const std::string tail = run.out.substr(newline + 1);
  const auto first = tail.find(' ');
  const auto second = tail.find(' ', first + 1);
  result.status = std::atoi(tail.substr(0, first).c_str());
  if (first != std::string::npos) {
    result.http_version = tail.substr(first + 1, second - first - 1);
  }
  if (second != std::string::npos) result.content_type = tail.substr(second + 1);
  return result;
}

// ---------------------------------------------------------------- temp dir

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zelvo-server-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  std::string write(const std::string& name, const std::string& content) const {
    const auto file = path_ / name;
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }

 private:
  fs::path path_;
};

// ---------------------------------------------------------------- identities

using zelvo_test::Identity;

// A device identity as the engine makes it (made once per test program).
inline const Identity& device_identity() {
  static const Identity identity = [] {
    auto generated = trevalin::crypto::cert::generate_self_signed();
    if (!generated) throw std::runtime_error("identity generation failed");
    return Identity{generated->certificate_pem, generated->private_key_pem, generated->fingerprint};
  }();
  return identity;
}

// A second device, the usual client of the TLS tests.
inline const Identity& peer_identity() {
  static const Identity identity = [] {
    auto generated = trevalin::crypto::cert::generate_self_signed();
    if (!generated) throw std::runtime_error("identity generation failed");
    return Identity{generated->certificate_pem, generated->private_key_pem, generated->fingerprint};
  }();
  return identity;
}

using zelvo_test::ca_issued_leaf;
using zelvo_test::IssuedLeaf;
using zelvo_test::self_signed_identity;

// ---------------------------------------------------------------- servers

struct ServerSetup {
  std::uint16_t port = 0;
  std::optional<server::TlsConfig> tls;
  bool with_v2 = true;
  std::optional<std::string> pin;
  bool verify_checksums = true;
  enum class Web { Disabled, Download, Upload } web = Web::Disabled;
  server::ServerOptions options;
  std::string alias = "Test Device";
  std::optional<std::string> device_model = std::string("Test Model");
  std::optional<trevalin::model::discovery::DeviceType> device_type =
      trevalin::model::discovery::DeviceType::Desktop;
  std::string fingerprint = "SERVER-FINGERPRINT";
};

// A server started in this process, with the owner's ends of its channels.
class TestServer {
 public:
  explicit TestServer(ServerSetup setup = {}) {
    auto [event_sender, event_receiver] = util::bounded_channel<server::ServerEventV2>(32);
    auto [web_sender, web_receiver] = util::bounded_channel<server::WebDownloadEvent>(32);
    auto [shutdown_sender, shutdown_receiver] = util::oneshot<std::monostate>();
    shutdown_ = std::move(shutdown_sender);
    events_ = std::move(event_receiver);
    web_events_ = std::move(web_receiver);

    std::optional<server::ServerConfigV2> v2;
    if (setup.with_v2) {
      v2 = server::ServerConfigV2{setup.pin, setup.verify_checksums, std::move(event_sender)};
    }
    server::WebConfig web;
    switch (setup.web) {
      case ServerSetup::Web::Disabled:
        web.mode = server::WebMode::disabled();
        break;
      case ServerSetup::Web::Upload:
        web.mode = server::WebMode::upload();
        break;
      case ServerSetup::Web::Download:
        web.mode = server::WebMode::download(std::nullopt, {}, std::move(web_sender));
        break;
    }
    trevalin::http::state::ClientInfo info{setup.alias, "2.2", setup.fingerprint,
                                           setup.device_model, setup.device_type};
    auto started = util::block_on(server::start_with_port(
        std::move(info), setup.port, std::move(setup.tls), std::move(web), std::nullopt,
        std::move(v2), std::move(shutdown_receiver), setup.options));
    if (!started) {
      start_error_ = trevalin::util::error::ErrorChain(started.error()).to_string();
      return;
    }
    handle_ = std::move(*started);
  }

  ~TestServer() { stop(); }

  bool started() const { return handle_.has_value(); }
  const std::string& start_error() const { return start_error_; }
  server::ServerHandle& handle() { return *handle_; }
  std::uint16_t port() const { return handle_->port; }

  std::string url(const std::string& path, bool ipv6 = false, bool tls = false) const {
    const std::string host = ipv6 ? "[::1]" : "127.0.0.1";
    return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port()) + path;
  }

  // Fires the shutdown signal and waits for the supervisor to end.
  void stop() {
    if (!handle_) return;
    if (shutdown_) shutdown_.send(std::monostate{});
    util::block_on(handle_->wait_stopped());
  }

  // Drops the handle, so the event channel ends once drained.
  void release_handle() { handle_.reset(); }

  util::ChannelReceiver<server::ServerEventV2>& events() { return events_; }

  // The next queued event, if one arrives within a generous bound.
  std::optional<server::ServerEventV2> next_event(
      std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
      if (auto event = events_.try_recv()) return event;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  server::ShutdownSender shutdown_;
  util::ChannelReceiver<server::ServerEventV2> events_;
  util::ChannelReceiver<server::WebDownloadEvent> web_events_;
  std::optional<server::ServerHandle> handle_;
  std::string start_error_;
};

}  // namespace server_test
