// Candidate designs of the TLS path, side by side on one large transfer over
// loopback, next to a raw TCP copy by socat measured in the same run.
//
//   tls_paths_bench [--size-mib N] [--rounds N] [--dir DIR] [--kinds socat,stream,...]
//
// Every kind copies the same source file (just written, so in the page cache)
// from a sending end to a receiving end that writes it into a fresh file in
// DIR, in blocks of 1 MiB; the figure is the time from the connection's
// first byte to the last byte written (handshakes excluded). Before every
// run the previous output is removed and dirty pages are synced. Each figure
// comes with the CPU time both ends spent (socat's processes for the raw
// copy), which a loaded machine disturbs less than the rate. The kinds
// run in turns inside each round, and each round prints every kind's rate
// against the raw copy of its own round, as the machine's speed drifts.
//
// Kinds:
//   socat       socat -b 1048576, TCP to a file (the command is printed)
//   plain       Asio TCP sockets, 1 MiB reads and writes
//   asio-ssl    Asio's ssl::stream on both ends, 1 MiB reads and writes
//   rings       the ring design: record rings over memory BIOs, a bulk-input
//               thread on the receiving end, up to 1 MiB sealed per write
//   pool        blocking OpenSSL over the sockets, both ends run on one
//               shared pool of two threads
//   stream      the engine's TLS stream on both ends, read as the server
//               reads a body (what is at hand, else a wait for the socket)

#include <trevalin/crypto/cert.hpp>
#include <trevalin/tls/tls_stream.hpp>

#include "tls_rings_stream.hpp"
#include "tls_rings_stream_impl.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
namespace fs = std::filesystem;
using net::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

constexpr std::size_t kBlock = std::size_t{1} << 20;
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

struct Setup {
  fs::path source;
  fs::path out;
  std::uint64_t size = 0;
  net::ssl::context server_tls{net::ssl::context::tls_server};
  net::ssl::context client_tls{net::ssl::context::tls_client};
};

[[noreturn]] void die(const std::string& why) {
  std::cerr << "tls_paths_bench: " << why << "\n";
  std::exit(1);
}

// Reads the source in blocks, from the file's page cache.
class Source {
 public:
  explicit Source(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY)), block_(kBlock) {
    if (fd_ < 0) die("cannot open the source");
  }
  ~Source() { ::close(fd_); }
  // The next block; empty at the end.
  net::const_buffer next() {
    const ssize_t n = ::read(fd_, block_.data(), block_.size());
    if (n < 0) die("cannot read the source");
    return net::buffer(block_.data(), static_cast<std::size_t>(n));
  }

 private:
  int fd_;
  std::vector<char> block_;
};

// Fills blocks of 1 MiB and writes each into the output file.
class Sink {
 public:
  explicit Sink(const fs::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)), block_(kBlock) {
    if (fd_ < 0) die("cannot open the output");
  }
  ~Sink() {
    flush();
    ::close(fd_);
  }
  net::mutable_buffer room() { return net::buffer(block_.data() + filled_, kBlock - filled_); }
  void commit(std::size_t n) {
    filled_ += n;
    total_ += n;
    if (filled_ == kBlock) flush();
  }
  void flush() {
    if (filled_ > 0 && ::write(fd_, block_.data(), filled_) != static_cast<ssize_t>(filled_)) {
      die("cannot write the output");
    }
    filled_ = 0;
  }
  std::uint64_t total() const { return total_; }

 private:
  int fd_;
  std::vector<char> block_;
  std::size_t filled_ = 0;
  std::uint64_t total_ = 0;
};

// A connected pair of loopback sockets, each on its own context.
struct Pair {
  net::io_context send_io{1};
  net::io_context receive_io{1};
  tcp::socket sender{send_io};
  tcp::socket receiver{receive_io};
  Pair() {
    tcp::acceptor acceptor(receive_io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    sender.connect(acceptor.local_endpoint());
    acceptor.accept(receiver);
    sender.set_option(tcp::no_delay(true));
    receiver.set_option(tcp::no_delay(true));
  }
};

// Runs each end on a thread of its own; the time from `start` to both ends'
// end.
double run_ends(Pair& pair, Clock::time_point& start) {
  std::thread receiving([&] { pair.receive_io.run(); });
  pair.send_io.run();
  receiving.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void check_size(const Setup& setup, std::uint64_t got, const char* kind) {
  if (got != setup.size) {
    die(std::string(kind) + ": received " + std::to_string(got) + " of " +
        std::to_string(setup.size) + " bytes");
  }
}

// ---- socat --------------------------------------------------------------

std::string socat_receiver(const Setup& setup, const std::string& port) {
  return "socat -b 1048576 -u TCP-LISTEN:" + port +
         ",bind=127.0.0.1,reuseaddr OPEN:" + setup.out.string() + ",creat,trunc";
}
std::string socat_sender(const Setup& setup, const std::string& port) {
  return "socat -b 1048576 -u OPEN:" + setup.source.string() + " TCP:127.0.0.1:" + port + ",retry=100,interval=0.01";
}

double run_socat(const Setup& setup) {
  static unsigned port = 47310;
  ++port;
  const pid_t receiver = ::fork();
  if (receiver == 0) {
    ::execl("/bin/sh", "sh", "-c", socat_receiver(setup, std::to_string(port)).c_str(), nullptr);
    ::_exit(127);
  }
  // The sender retries until the receiver listens; the time counts from
  // the first successful connect only roughly, so the receiver is given a
  // moment to listen first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = Clock::now();
  if (std::system(socat_sender(setup, std::to_string(port)).c_str()) != 0) die("socat sender failed");
  int status = 0;
  ::waitpid(receiver, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("socat receiver failed");
  check_size(setup, fs::file_size(setup.out), "socat");
  return seconds;
}

// Sends the source file in blocks of 1 MiB.
template <typename Stream>
net::awaitable<void> send_all(Stream& stream, const Setup& setup) {
  Source source(setup.source);
  for (auto block = source.next(); block.size() > 0; block = source.next()) {
    auto [ec, n] = co_await net::async_write(stream, block, kTuple);
    if (ec) die("send: " + ec.message());
  }
}

// ---- plain --------------------------------------------------------------

double run_plain(const Setup& setup) {
  Pair pair;
  Sink sink(setup.out);
  Clock::time_point start = Clock::now();
  net::co_spawn(
      pair.send_io,
      [&]() -> net::awaitable<void> {
        co_await send_all(pair.sender, setup);
        pair.sender.shutdown(tcp::socket::shutdown_send);
      },
      net::detached);
  net::co_spawn(
      pair.receive_io,
      [&]() -> net::awaitable<void> {
        for (;;) {
          auto [ec, n] = co_await pair.receiver.async_read_some(sink.room(), kTuple);
          sink.commit(n);
          if (ec) break;
        }
        sink.flush();
      },
      net::detached);
  const double seconds = run_ends(pair, start);
  check_size(setup, sink.total(), "plain");
  return seconds;
}

// ---- Asio's ssl::stream -------------------------------------------------

double run_asio_ssl(Setup& setup) {
  Pair pair;
  Sink sink(setup.out);
  net::ssl::stream<tcp::socket&> client(pair.sender, setup.client_tls);
  net::ssl::stream<tcp::socket&> server(pair.receiver, setup.server_tls);
  auto handshake = std::async(std::launch::async,
                              [&] { server.handshake(net::ssl::stream_base::server); });
  client.handshake(net::ssl::stream_base::client);
  handshake.get();
  SSL_clear_mode(client.native_handle(), SSL_MODE_RELEASE_BUFFERS);
  SSL_clear_mode(server.native_handle(), SSL_MODE_RELEASE_BUFFERS);
  Clock::time_point start = Clock::now();
  net::co_spawn(
      pair.send_io,
      [&]() -> net::awaitable<void> {
        co_await send_all(client, setup);
        co_await client.async_shutdown(kTuple);
      },
      net::detached);
  net::co_spawn(
      pair.receive_io,
      [&]() -> net::awaitable<void> {
        while (sink.total() < setup.size) {
          auto [ec, n] = co_await server.async_read_some(sink.room(), kTuple);
          sink.commit(n);
          if (ec) break;
        }
        sink.flush();
        co_await server.async_shutdown(kTuple);
      },
      net::detached);
  const double seconds = run_ends(pair, start);
  check_size(setup, sink.total(), "asio-ssl");
  return seconds;
}

// ---- stream types with the server's body reading -------------------------

// Reads a body of `size` bytes as the server does: whatever has arrived at
// once, else a wait until the socket has more (or, during bulk input, until
// the stream's thread took more).
template <typename Stream>
net::awaitable<void> receive_body(Stream& stream, Sink& sink, std::uint64_t size,
                                  bool use_bulk_input) {
  bool bulk = false;
  // A body of a declared large size readies the stream at once; bulk input
  // (where the stream has it) begins after its first 4 MiB.
  if constexpr (requires { stream.grow_input_ring(); }) stream.grow_input_ring();
  if constexpr (requires { stream.prepare_large_input(); }) stream.prepare_large_input();
  while (sink.total() < size) {
    if (use_bulk_input && !bulk && sink.total() >= 4 * kBlock) {
      if constexpr (requires { stream.begin_bulk_input(); }) bulk = stream.begin_bulk_input();
    }
    error_code ec;
    auto room = sink.room();
    if (room.size() > size - sink.total()) room = net::buffer(room.data(), size - sink.total());
    const std::size_t n = stream.read_at_hand(room, ec);
    sink.commit(n);
    if (ec == net::error::would_block) {
      if constexpr (requires { stream.wait_bulk_input(std::chrono::seconds(1)); }) {
        if (bulk) {
          co_await stream.wait_bulk_input(std::chrono::seconds(30));
          continue;
        }
      }
      // As the server waits: until the socket holds the rest of the piece
      // (a megabyte at most) beyond the part of a record the stream holds.
      auto& socket = stream.next_layer().socket();
      const std::uint64_t expected = std::min<std::uint64_t>(size - sink.total(), kBlock);
      const std::size_t held = stream.held_input();
      const int mark = static_cast<int>(expected > held ? expected - held : 1);
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark);
      auto [waited] = co_await socket.async_wait(net::socket_base::wait_read, kTuple);
      const int one = 1;
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
      if (waited) die("wait: " + waited.message());
      continue;
    }
    if (ec) die("receive: " + ec.message());
  }
  if constexpr (requires { stream.end_bulk_input(); }) stream.end_bulk_input();
  sink.flush();
}

// One end of each kind on its own loop: the handshake, then the body from the
// sending end to the receiving one.
template <typename Stream>
double run_pair(Pair& pair, Stream& client, Stream& server, Setup& setup, const char* name) {
  Sink sink(setup.out);
  auto client_done = net::co_spawn(pair.send_io, client.handshake(), net::use_future);
  auto server_done = net::co_spawn(pair.receive_io, server.handshake(), net::use_future);
  std::thread receiving([&] { pair.receive_io.run(); });
  pair.send_io.run();
  receiving.join();
  if (client_done.get() || server_done.get()) die(std::string(name) + ": handshake failed");
  pair.send_io.restart();
  pair.receive_io.restart();
  Clock::time_point start = Clock::now();
  net::co_spawn(pair.send_io, send_all(client, setup), net::detached);
  net::co_spawn(pair.receive_io, receive_body(server, sink, setup.size, true), net::detached);
  const double seconds = run_ends(pair, start);
  check_size(setup, sink.total(), name);
  return seconds;
}

// The sending end grows its output ring at the first large write; the
// receiving end its input ring at the first megabyte, as the server did.
double run_rings(Setup& setup) {
  Pair pair;
  bench::rings::RingTlsStream client(std::move(pair.sender), setup.client_tls, true);
  bench::rings::RingTlsStream server(std::move(pair.receiver), setup.server_tls);
  return run_pair(pair, client, server, setup, "rings");
}

double run_stream(Setup& setup) {
  Pair pair;
  trevalin::tls::TlsStream client(std::move(pair.sender), setup.client_tls,
                                  trevalin::tls::TlsStream::Role::Client);
  trevalin::tls::TlsStream server(std::move(pair.receiver), setup.server_tls);
  return run_pair(pair, client, server, setup, "stream");
}

// ---- blocking OpenSSL on a shared pool -----------------------------------

// Both ends as blocking loops on one small pool shared by every connection.
double run_pool(Setup& setup, net::thread_pool& pool) {
  Pair pair;
  Sink sink(setup.out);
  SSL* client = SSL_new(setup.client_tls.native_handle());
  SSL* server = SSL_new(setup.server_tls.native_handle());
  SSL_set_fd(client, pair.sender.native_handle());
  SSL_set_fd(server, pair.receiver.native_handle());
  SSL_set_read_ahead(server, 1);
  SSL_set_default_read_buffer_len(server, 256 * 1024);
  auto handshake = std::async(std::launch::async, [&] { return SSL_accept(server); });
  if (SSL_connect(client) != 1 || handshake.get() != 1) die("pool: handshake failed");
  std::promise<void> sent, received;
  const auto start = Clock::now();
  net::post(pool, [&] {
    Source source(setup.source);
    for (auto block = source.next(); block.size() > 0; block = source.next()) {
      std::size_t written = 0;
      if (SSL_write_ex(client, block.data(), block.size(), &written) != 1 ||
          written != block.size()) {
        die("pool: send failed");
      }
    }
    sent.set_value();
  });
  net::post(pool, [&] {
    while (sink.total() < setup.size) {
      auto room = sink.room();
      std::size_t n = 0;
      if (SSL_read_ex(server, room.data(), room.size(), &n) != 1) die("pool: receive failed");
      sink.commit(n);
    }
    sink.flush();
    received.set_value();
  });
  sent.get_future().wait();
  received.get_future().wait();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  SSL_free(client);
  SSL_free(server);
  check_size(setup, sink.total(), "pool");
  return seconds;
}

// CPU time of this process and its waited-for children (socat), in seconds.
double cpu_seconds() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

void configure(Setup& setup) {
  auto identity = trevalin::crypto::cert::generate_self_signed();
  if (!identity) die("cannot make an identity");
  setup.server_tls.use_certificate_chain(
      net::buffer(identity->certificate_pem.data(), identity->certificate_pem.size()));
  setup.server_tls.use_private_key(
      net::buffer(identity->private_key_pem.data(), identity->private_key_pem.size()),
      net::ssl::context::pem);
  setup.client_tls.set_verify_mode(net::ssl::verify_none);
}

void write_source(const Setup& setup) {
  const int fd = ::open(setup.source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) die("cannot make the source");
  std::vector<char> block(kBlock);
  std::uint64_t state = 88172645463325252ull;
  for (std::uint64_t done = 0; done < setup.size; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(block.data() + i, &state, 8);
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), setup.size - done));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) die("cannot write the source");
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size_mib = 1024;
  int rounds = 5;
  fs::path dir = fs::temp_directory_path();
  // Every kind by default; the first kind kept, in the order below, is the
  // baseline of the ratios.
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--size-mib") {
      size_mib = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (flag == "--rounds") {
      rounds = std::atoi(argv[i + 1]);
    } else if (flag == "--dir") {
      dir = argv[i + 1];
    } else if (flag == "--kinds") {
      only = "," + std::string(argv[i + 1]) + ",";
    } else {
      die("unknown flag " + flag);
    }
  }
  Setup setup;
  const fs::path work = dir / ("tls_paths_bench." + std::to_string(::getpid()));
  fs::create_directories(work);
  setup.source = work / "source";
  setup.out = work / "out";
  setup.size = size_mib << 20;
  configure(setup);
  write_source(setup);
  net::thread_pool pool(2);

  std::cout << "raw copy: " << socat_receiver(setup, "PORT") << "\n          "
            << socat_sender(setup, "PORT") << "\n";
  struct Kind {
    const char* name;
    std::function<double()> run;
    std::vector<double> seconds;
    std::vector<double> cpu;
  };
  std::vector<Kind> kinds = {
      {"socat", [&] { return run_socat(setup); }, {}, {}},
      {"plain", [&] { return run_plain(setup); }, {}, {}},
      {"asio-ssl", [&] { return run_asio_ssl(setup); }, {}, {}},
      {"rings", [&] { return run_rings(setup); }, {}, {}},
      {"pool", [&] { return run_pool(setup, pool); }, {}, {}},
      {"stream", [&] { return run_stream(setup); }, {}, {}},
  };
  if (!only.empty()) {
    std::erase_if(kinds, [&](const Kind& kind) {
      return only.find("," + std::string(kind.name) + ",") == std::string::npos;
    });
    if (kinds.empty()) die("no such kind in " + only);
  }
  const double mib = static_cast<double>(size_mib);
  for (int round = 1; round <= rounds; ++round) {
    std::printf("round %d:", round);
    for (auto& kind : kinds) {
      fs::remove(setup.out);
      ::sync();
      const double cpu_before = cpu_seconds();
      kind.seconds.push_back(kind.run());
      kind.cpu.push_back(cpu_seconds() - cpu_before);
    }
    const double raw = kinds[0].seconds.back();
    for (auto& kind : kinds) {
      std::printf("  %s %.0f MiB/s (%.2fx, cpu %.2fs)", kind.name, mib / kind.seconds.back(),
                  raw / kind.seconds.back(), kind.cpu.back());
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  std::printf("median:");
  std::vector<double> raw = kinds[0].seconds;
  for (auto& kind : kinds) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < kind.seconds.size(); ++i) ratios.push_back(raw[i] / kind.seconds[i]);
    std::sort(ratios.begin(), ratios.end());
    std::sort(kind.seconds.begin(), kind.seconds.end());
    std::sort(kind.cpu.begin(), kind.cpu.end());
    std::printf("  %s %.0f MiB/s (%.2fx, cpu %.2fs)", kind.name,
                mib / kind.seconds[kind.seconds.size() / 2], ratios[ratios.size() / 2],
                kind.cpu[kind.cpu.size() / 2]);
  }
  std::printf("\n");
  fs::remove_all(work);
  return 0;
}
