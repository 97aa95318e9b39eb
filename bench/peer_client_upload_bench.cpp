// Sends one large file with the peer client to a receiver on loopback, over
// plain HTTP and over mutual TLS, next to a raw TCP copy of the same file to
// disk measured in the same run, and reports the sending process's peak
// memory for each. Runs in a network namespace of its own (needs root or user
// namespaces): the receiving server listens on every interface.
//
//   peer_client_upload_bench [--size-mib N] [--dir DIR] [--receiver server|sink]
//                            [--rounds N] [--only plain|https]
//
// Each figure is the median of `rounds` runs (default 5), the three kinds
// taken in turns; before every run the previous run's output file is removed
// and dirty pages are synced, so every run writes a fresh file into a clean
// page cache on the same file system. The source file stays in the page
// cache throughout (it was just written), the same for every kind. A last
// line gives each kind's run against the raw copy of its own round, as the
// machine's speed drifts between rounds.
// The receiver runs in a child process, so the figures of memory are the
// sender's alone (the peak of the worst run). `server` (the default) is this project's LAN server
// writing the files where its owner says; `sink` is a minimal HTTP receiver that writes the body to
// disk, used when the server cannot receive yet.

#include <trevalin/crypto/cert.hpp>
#include <trevalin/http/client/mod.hpp>
#include <trevalin/http/server/server.hpp>
#include <trevalin/util/runtime.hpp>
#include "bench_support.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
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
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::enter_private_network;
using bench::peak_rss_mib;
using bench::reset_peak_rss;
using bench::write_source;

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
namespace server = trevalin::http::server;
using net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBufferSize = 1 << 20;

struct Identity {
  std::string key_pem, cert_pem, fingerprint;
};

Identity make_identity() {
  auto generated = trevalin::crypto::cert::generate_self_signed();
  if (!generated) {
    std::cerr << "identity generation failed\n";
    std::exit(1);
  }
  return {generated->private_key_pem, generated->certificate_pem, generated->fingerprint};
}

// ---- the receiving side (child process) ------------------------------------

// Raw copy: every byte of a connection into a file, then one byte back.
void raw_receiver(tcp::acceptor& acceptor, fs::path out) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(acceptor.get_executor());
    acceptor.accept(socket, ec);
    if (ec) return;
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> buffer(kBufferSize);
    for (;;) {
      const std::size_t n = socket.read_some(net::buffer(buffer), ec);
      if (n > 0 && ::write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) break;
      if (ec) break;
    }
    ::close(fd);
    net::write(socket, net::buffer("k", 1), ec);
  }
}

// A minimal HTTP receiver: a chunked request body into a file, decoded in
// place from large reads, so that the receiver costs about what the raw copy
// costs.
template <typename Stream>
void sink_one(Stream& stream, const fs::path& out) {
  std::vector<char> buffer(kBufferSize);
  std::size_t begin = 0, end = 0;
  boost::system::error_code ec;
  const auto fill = [&]() {
    if (begin == end) begin = end = 0;
    if (end == buffer.size()) {
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    const std::size_t n =
        stream.read_some(net::buffer(buffer.data() + end, buffer.size() - end), ec);
    end += n;
    return !ec;
  };
  // A line ended by CRLF, without it.
  const auto line = [&](std::string& text) {
    text.clear();
    for (;;) {
      for (std::size_t i = begin; i + 1 < end; ++i) {
        if (buffer[i] == '\r' && buffer[i + 1] == '\n') {
          text.assign(buffer.data() + begin, i - begin);
          begin = i + 2;
          return true;
        }
      }
      if (!fill()) return false;
    }
  };
  std::string text;
  do {
    if (!line(text)) return;
  } while (!text.empty());
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Body bytes go to disk in blocks of the raw copy's size, however small the
  // pieces a TLS stream hands out.
  std::vector<char> pending;
  pending.reserve(kBufferSize);
  bool written = true;
  const auto flush = [&] {
    if (!pending.empty() &&
        ::write(fd, pending.data(), pending.size()) != static_cast<ssize_t>(pending.size())) {
      written = false;
    }
    pending.clear();
  };
  bool complete = false;
  while (written && line(text)) {
    std::size_t size = std::strtoul(text.c_str(), nullptr, 16);
    if (size == 0) {
      complete = line(text);
      break;
    }
    while (size > 0) {
      if (begin == end && !fill()) break;
      const std::size_t n = std::min({size, end - begin, kBufferSize - pending.size()});
      pending.insert(pending.end(), buffer.data() + begin, buffer.data() + begin + n);
      if (pending.size() == kBufferSize) flush();
      begin += n;
      size -= n;
    }
    if (size > 0 || !line(text)) break;
  }
  flush();
  complete = complete && written;
  ::close(fd);
  if (!complete) return;
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  net::write(stream, net::buffer(ok), ec);
}

void sink_receiver(tcp::acceptor& acceptor, net::ssl::context* tls, fs::path out) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(acceptor.get_executor());
    acceptor.accept(socket, ec);
    if (ec) return;
    if (tls) {
      beast::ssl_stream<tcp::socket> stream(std::move(socket), *tls);
      stream.handshake(net::ssl::stream_base::server, ec);
      if (!ec) sink_one(stream, out);
    } else {
      sink_one(socket, out);
    }
  }
}

// This project's server, with an owner that accepts every offer and writes
// every file into `dir`.
struct ProjectServer {
  server::ServerHandle handle;
  server::ShutdownSender shutdown;
};

std::optional<ProjectServer> start_project_server(const Identity& identity, bool tls,
                                                  fs::path dir) {
  auto [events, receiver] = trevalin::util::bounded_channel<server::ServerEventV2>(32);
  auto [shutdown, shutdown_receiver] = trevalin::util::oneshot<std::monostate>();
  std::optional<server::TlsConfig> tls_config;
  if (tls) tls_config = server::TlsConfig{identity.cert_pem, identity.key_pem};
  trevalin::http::state::ClientInfo info{"Bench Receiver", "2.2", identity.fingerprint,
                                         std::nullopt, std::nullopt};
  auto started = trevalin::util::block_on(server::start_with_port(
      std::move(info), 0, std::move(tls_config), server::WebConfig{}, std::nullopt,
      server::ServerConfigV2{std::nullopt, false, std::move(events)},
      std::move(shutdown_receiver)));
  if (!started) return std::nullopt;
  trevalin::util::spawn_detached([](trevalin::util::ChannelReceiver<server::ServerEventV2> events,
                                    fs::path dir) -> net::awaitable<void> {
    while (auto event = co_await events.recv()) {
      if (auto* offer = std::get_if<server::ServerEventV2::PrepareUpload>(&event->value)) {
        std::set<std::string> ids;
        for (const auto& [id, file] : offer->files) ids.insert(id);
        offer->responder.send(server::PrepareUploadDecisionV2::accept(std::move(ids)));
      } else if (auto* upload = std::get_if<server::ServerEventV2::FileUpload>(&event->value)) {
        auto [done, outcome] = trevalin::util::oneshot<server::UploadResult>();
        upload->responder.send(server::FileUploadTarget{server::FileUploadTarget::Path{
            (dir / ("server-" + upload->file_id)).string(), std::nullopt, std::move(done)}});
      }
    }
  }(std::move(receiver), std::move(dir)));
  return ProjectServer{std::move(*started), std::move(shutdown)};
}

// Runs every receiver and reports their ports on `report`; returns when the
// parent closes `control`.
[[noreturn]] void run_receivers(const Identity& identity, const fs::path& dir, int report,
                                int control) {
  net::io_context io;
  tcp::endpoint loopback(net::ip::make_address("127.0.0.1"), 0);
  tcp::acceptor raw(io, loopback), sink_plain(io, loopback), sink_tls(io, loopback);
  net::ssl::context tls(net::ssl::context::tls_server);
  tls.use_certificate_chain(net::buffer(identity.cert_pem));
  tls.use_private_key(net::buffer(identity.key_pem), net::ssl::context::pem);
  tls.set_verify_mode(net::ssl::verify_peer);
  tls.set_verify_callback([](bool, net::ssl::verify_context&) { return true; });
  std::thread([&] { raw_receiver(raw, dir / "raw.out"); }).detach();
  std::thread([&] { sink_receiver(sink_plain, nullptr, dir / "sink-plain.out"); }).detach();
  std::thread([&] { sink_receiver(sink_tls, &tls, dir / "sink-tls.out"); }).detach();
  auto plain_server = start_project_server(identity, false, dir);
  auto tls_server = start_project_server(identity, true, dir);
  const std::array<std::uint16_t, 5> ports{
      raw.local_endpoint().port(), sink_plain.local_endpoint().port(),
      sink_tls.local_endpoint().port(),
      static_cast<std::uint16_t>(plain_server ? plain_server->handle.port : 0),
      static_cast<std::uint16_t>(tls_server ? tls_server->handle.port : 0)};
  if (::write(report, ports.data(), sizeof ports) != sizeof ports) std::_Exit(1);
  char byte;
  while (::read(control, &byte, 1) > 0) {
  }
  std::_Exit(0);
}

// ---- the sending side ----------------------------------------------------------

double raw_copy(const fs::path& source, std::uint16_t port) {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  const auto start = Clock::now();
  const int fd = ::open(source.c_str(), O_RDONLY);
  std::vector<char> buffer(kBufferSize);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    net::write(socket, net::buffer(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  socket.shutdown(tcp::socket::shutdown_send);
  char ack;
  net::read(socket, net::buffer(&ack, 1));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct ClientRun {
  double seconds = 0;
  std::string error;
};

ClientRun client_send(const Identity& sender, const Identity& receiver, bool https,
                      std::uint16_t port, bool project_server, const fs::path& source,
                      std::uint64_t size) {
  namespace client = trevalin::http::client;
  auto built = client::TvHttpClient::create(
      sender.key_pem, sender.cert_pem, false,
      https ? std::optional(receiver.fingerprint) : std::nullopt, std::nullopt);
  if (!built) return {0, built.error().to_string()};
  std::string session = "bench", file_id = "file", token = "token";
  const auto start = Clock::now();
  if (project_server) {
    trevalin::http::dto::RegisterDto info;
    info.alias = "Bench Sender";
    info.version = "2.1";
    info.token = sender.fingerprint;
    info.port = 53317;
    trevalin::model::transfer::FileMap files{
        {file_id, {file_id, "bench.bin", size, "application/octet-stream", {}, {}, {}}}};
    auto prepared = trevalin::util::block_on(
        built->prepare_upload(https, "127.0.0.1", port, std::nullopt, info, files, {}));
    if (!prepared) return {0, prepared.error().to_string()};
    if (!prepared->response) return {0, "nothing accepted"};
    session = prepared->response->session_id;
    token = prepared->response->files.at(file_id);
  }
  auto uploaded = trevalin::util::block_on(built->upload(
      https, "127.0.0.1", port, session, file_id, token,
      trevalin::model::transfer::FileContent::from_path(source.string()), nullptr, {}));
  if (!uploaded) return {0, uploaded.error().to_string()};
  return {std::chrono::duration<double>(Clock::now() - start).count(), {}};
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size_mib = 1024;
  fs::path dir = "/var/tmp/zelvo-bench";
  std::string receiver_kind = "server";
  int rounds = 5;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--size-mib") size_mib = std::strtoul(argv[i + 1], nullptr, 10);
    if (flag == "--dir") dir = argv[i + 1];
    if (flag == "--receiver") receiver_kind = argv[i + 1];
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--only") only = argv[i + 1];
  }
  if (!enter_private_network()) {
    std::cerr << "needs a network namespace of its own (root or user namespaces)\n";
    return 1;
  }
  fs::create_directories(dir);
  const auto source = dir / "source.bin";
  const std::uint64_t size = std::uint64_t{size_mib} << 20;
  write_source(source, size);
  const Identity sender = make_identity();
  const Identity receiver = make_identity();

  const auto child = bench::fork_child(
      [&](int report, int control) { run_receivers(receiver, dir, report, control); });
  if (child.pid < 0) return 1;
  std::array<std::uint16_t, 5> ports{};
  if (::read(child.report, ports.data(), sizeof ports) != sizeof ports) return 1;

  // Probe whether the project's server can receive yet.
  bool use_server = receiver_kind == "server" && ports[3] != 0;
  if (use_server) {
    // An offer without files reaches the route; 501 means it is not built.
    auto probe = trevalin::http::client::TvHttpClient::create(sender.key_pem, sender.cert_pem,
                                                              false, std::nullopt, std::nullopt);
    auto offered = trevalin::util::block_on(probe->prepare_upload(
        false, "127.0.0.1", ports[3], std::nullopt, trevalin::http::dto::RegisterDto{}, {}, {}));
    if (!offered && offered.error().status_code() && offered.error().status_code()->status == 501) {
      std::printf("note: the project's server cannot receive yet (%s); using the sink receiver\n",
                  offered.error().to_string().c_str());
      use_server = false;
    }
  }

  std::printf("file %zu MiB, receiver: %s, %d rounds, medians\n", size_mib,
              use_server ? "this project's server" : "minimal sink (body to disk)", rounds);
  std::printf(
      "baseline (raw TCP copy to disk): this program's own equivalent of\n"
      "  socat -u -b 1048576 OPEN:<file> TCP:127.0.0.1:<port>  ->  socat -u -b 1048576 "
      "TCP-LISTEN:<port> OPEN:<out>,creat,trunc\n"
      "  (read/write loops with 1 MiB blocks on both sides, one byte acknowledged at the end)\n");
  // Nothing of an earlier run stays behind: its output goes, its dirty pages
  // reach the disk before the next run starts.
  const auto clean = [&] {
    for (const char* name : {"raw.out", "sink-plain.out", "sink-tls.out", "server-file"}) {
      std::error_code ignored;
      fs::remove(dir / name, ignored);
    }
    ::sync();
  };
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::vector<double> raw_times;
  std::array<std::vector<double>, 2> client_times;
  // Each run against the raw copy of its own round: the machine's speed
  // drifts from round to round, and a ratio within a round is free of it.
  std::array<std::vector<double>, 2> client_ratios;
  std::array<double, 2> client_peak{0, 0};
  std::array<std::string, 2> client_error;
  for (int round = 0; round < rounds; ++round) {
    clean();
    raw_times.push_back(raw_copy(source, ports[0]));
    for (bool https : {false, true}) {
      if (!client_error[https].empty()) continue;
      if (!only.empty() && only != (https ? "https" : "plain")) continue;
      clean();
      reset_peak_rss();
      const auto port = use_server ? ports[https ? 4 : 3] : ports[https ? 2 : 1];
      const auto run = client_send(sender, receiver, https, port, use_server, source, size);
      if (!run.error.empty()) {
        client_error[https] = run.error;
        continue;
      }
      client_times[https].push_back(run.seconds);
      client_ratios[https].push_back(raw_times.back() / run.seconds);
      client_peak[https] = std::max(client_peak[https], peak_rss_mib());
    }
  }
  const double raw = median(raw_times);
  std::printf("%-28s %8.0f ms %9.1f MiB/s   1.00x\n", "raw TCP copy to disk", raw * 1000,
              static_cast<double>(size_mib) / raw);
  for (bool https : {false, true}) {
    const char* label = https ? "client, HTTPS (mutual TLS)" : "client, plain HTTP";
    if (client_times[https].empty() && client_error[https].empty()) continue;
    if (!client_error[https].empty()) {
      std::printf("%-28s failed: %s\n", label, client_error[https].c_str());
      continue;
    }
    const double seconds = median(client_times[https]);
    std::printf("%-28s %8.0f ms %9.1f MiB/s   %.2fx   sender peak RSS %.1f MiB\n", label,
                seconds * 1000, static_cast<double>(size_mib) / seconds, raw / seconds,
                client_peak[https]);
  }
  std::printf("against the raw copy of the same round, median (lowest-highest):");
  for (bool https : {false, true}) {
    auto& ratios = client_ratios[https];
    if (ratios.empty()) continue;
    std::sort(ratios.begin(), ratios.end());
    std::printf("  %s %.2fx (%.2f-%.2f)", https ? "HTTPS" : "plain", median(ratios),
                ratios.front(), ratios.back());
  }
  std::printf("\n");
  ::close(child.control);
  ::waitpid(child.pid, nullptr, 0);
  fs::remove_all(dir);
  return 0;
}
