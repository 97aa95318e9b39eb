// server_harness: runs one LAN server for end-to-end tests and benchmarks.
//
//   server_harness --config '<json>' | --config @file.json
//                  [--policy accept-all | decline-all | accept:<id>,<id>...]
//                  [--save-dir <folder>]
//                  [--download <fileId>=<path>]... [--download-text <fileId>=<text>]...
//
// The configuration has the shape of the C interface's server configuration:
// port (0 lets the system choose), alias, deviceModel, deviceType (upper
// case), fingerprint, privateKey and certificate (TLS when both are given),
// pin, verifyChecksums, webMode ("download", "upload", other: off), webFiles,
// webPin.
//
// Standard output gets one JSON object per line: first {"type":"started",
// "port":...,"ips":[...]} (or {"type":"startFailed","error":...} and exit code
// 1), then every server event in the C interface's event form, and
// {"type":"stopped"} at the end. The server stops when standard input ends or
// on SIGINT/SIGTERM.
//
// Policy: prepare-upload requests and browser download sessions are accepted
// (all offered files, or only the listed ids) or declined. File uploads go to
// <save-dir>/<file name> (without a save folder they get no target); at the
// start, the partial files an earlier run left in the save folder are
// removed, as the C interface does. Browser
// file requests are answered from --download / --download-text, others get no
// content.

#include <trevalin/http/server/server.hpp>
#include <trevalin/model/discovery.hpp>
#include <trevalin/model/file_content.hpp>
#include <trevalin/model/transfer.hpp>
#include <trevalin/storage/save/partial_files.hpp>
#include <trevalin/util/bytes.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/json_writer.hpp>
#include <trevalin/util/oneshot.hpp>
#include <trevalin/util/runtime.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>

#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

namespace net = boost::asio;
namespace server = trevalin::http::server;
namespace transfer = trevalin::model::transfer;
namespace discovery = trevalin::model::discovery;
namespace util = trevalin::util;
using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------- output

std::mutex output_mutex;

// Every line on standard output goes through here. The event loops and the detached result tasks
// may print at the same moment, so the lock covers the text, the newline and the flush, which
// keeps each JSON object whole on its own line. The text is built before the lock is taken to keep
// the locked part short. The flush lets a test that reads through a pipe see an event at once.
void print(const Json& line) {
  const std::string text = util::json_writer::dump(line);
  std::lock_guard lock(output_mutex);
  std::cout << text << '\n' << std::flush;
}

// An absent value is written as null rather than left out, so the key is present in every line of
// that type.
Json nullable(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The peer address as the C interface writes it: a mapped IPv4 address as
// IPv4.
std::string ip_text(const server::PeerIp& peer) {
  if (peer.ip.is_v6() && peer.ip.to_v6().is_v4_mapped()) {
    return net::ip::make_address_v4(net::ip::v4_mapped, peer.ip.to_v6()).to_string();
  }
  return peer.to_string();
}

Json device_type_json(const std::optional<discovery::DeviceType>& type) {
  return type ? Json(std::string(discovery::to_upper_text(*type))) : Json(nullptr);
}

Json file_json(const transfer::FileDto& file) {
  return Json(file);
}

// ---------------------------------------------------------------- options

struct Policy {
  // The id set is filled and read only for AcceptListed. Without a --policy argument the harness
  // accepts everything.
  enum class Kind { AcceptAll, DeclineAll, AcceptListed } kind = Kind::AcceptAll;
  std::set<std::string> listed;
};

struct Options {
  // Holds the JSON itself: parse_options has already replaced an @file argument with the content
  // of that file.
  std::string config_text;
  Policy policy;
  // Left empty, file uploads are answered without a target and reported as failed.
  std::optional<std::filesystem::path> save_dir;
  std::map<std::string, std::string> download_paths;
  std::map<std::string, std::string> download_texts;
};

// Bad arguments go to standard error with exit code 2, which keeps them apart from a failed start
// (a JSON line and exit code 1). Since it does not return, callers can go on as if the checked
// condition held.
[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "server_harness: " << problem << "\n"
            << "usage: server_harness --config <json|@file> [--policy accept-all|decline-all|"
               "accept:<ids>] [--save-dir <dir>] [--download <id>=<path>]... "
               "[--download-text <id>=<text>]...\n";
  std::exit(2);
}

// Splits at the first equals sign, so a value may contain more of them: "f1=a=b" gives the id "f1"
// and the value "a=b". "f1=" gives an empty value, and text without an equals sign ends the
// program through usage().
std::pair<std::string, std::string> split_assignment(const std::string& text) {
  const auto eq = text.find('=');
  if (eq == std::string::npos) usage("expected <fileId>=<value>, got " + text);
  return {text.substr(0, eq), text.substr(eq + 1)};
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the argument after the current option and moves the loop index onto it, so the loop's
    // own increment then steps past it. Call it just once per option; a second call would consume
    // the next option as well.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--config") {
      std::string text = value();
      if (text.starts_with("@")) {
        // Binary mode passes the bytes of the file on unchanged, without line ending translation.
        // An empty file leaves the text empty and ends in the "--config is required" message
        // below.
        std::ifstream file(text.substr(1), std::ios::binary);
        if (!file) usage("cannot read " + text.substr(1));
        std::stringstream content;
        content << file.rdbuf();
        text = content.str();
      }
      options.config_text = std::move(text);
    } else if (arg == "--policy") {
      const std::string policy = value();
      if (policy == "accept-all") {
        options.policy.kind = Policy::Kind::AcceptAll;
      } else if (policy == "decline-all") {
        options.policy.kind = Policy::Kind::DeclineAll;
      } else if (policy.starts_with("accept:")) {
        options.policy.kind = Policy::Kind::AcceptListed;
        // The prefix "accept:" is 7 characters long. "accept:a,,b" yields the ids a and b, since
        // empty pieces are dropped. A repeated accept policy adds to the ids already collected,
        // while the kind is taken from the last --policy given.
        std::stringstream ids(policy.substr(7));
        for (std::string id; std::getline(ids, id, ',');) {
          if (!id.empty()) options.policy.listed.insert(id);
        }
      } else {
        usage("unknown policy " + policy);
      }
    } else if (arg == "--save-dir") {
      options.save_dir = value();
    } else if (arg == "--download") {
      // A map insert keeps the entry that is already there, so when an id is given twice the first
      // path counts. The same holds for the texts below.
      options.download_paths.insert(split_assignment(value()));
    } else if (arg == "--download-text") {
      options.download_texts.insert(split_assignment(value()));
    } else {
      usage("unknown argument " + arg);
    }
  }
  if (options.config_text.empty()) usage("--config is required");
  return options;
}

// ---------------------------------------------------------------- config

struct StartConfig {
  std::uint16_t port = 0;
  trevalin::http::state::ClientInfo info;
  std::optional<server::TlsConfig> tls;
  server::ServerConfigV2 v2;
  util::ChannelReceiver<server::ServerEventV2> events;
  // Set in "download" mode only; main starts the second event loop just when it is present.
  std::optional<util::ChannelReceiver<server::WebDownloadEvent>> web_events;
  server::WebConfig web;
};

// A missing key and an explicit null both count as not given. A value of another type, such as a
// number, throws, and main turns that into a startFailed line.
std::optional<std::string> optional_text(const nlohmann::json& config, const char* key) {
  const auto it = config.find(key);
  if (it == config.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// Reports every problem by throwing: invalid JSON, a missing required key, a wrong type or an
// unknown device type. main catches these, so nothing has been started when the configuration is
// bad. Keys read with at() are required, those read with optional_text are not.
StartConfig read_config(const std::string& text) {
  const auto config = nlohmann::json::parse(text);
  StartConfig start;
  start.port = config.at("port").get<std::uint16_t>();
  start.info.alias = config.at("alias").get<std::string>();
  start.info.version = "2.2";
  start.info.fingerprint = config.at("fingerprint").get<std::string>();
  start.info.device_model = optional_text(config, "deviceModel");
  if (const auto type = optional_text(config, "deviceType")) {
    start.info.device_type = discovery::device_type_from_upper_text(*type);
    // An unknown text is treated as an error instead of being dropped, so a typing mistake in a
    // test configuration does not pass as "no device type".
    if (!start.info.device_type) throw std::runtime_error("unknown deviceType " + *type);
  }
  const auto key = optional_text(config, "privateKey");
  const auto certificate = optional_text(config, "certificate");
  // The certificate comes first in this initializer and the key second; both are strings here, so
  // swapping them would still compile.
  if (key && certificate) start.tls = server::TlsConfig{*certificate, *key};

  // The channel holds at most 32 waiting events. The server gets the sender through v2, and
  // event_loop later drains the receiver.
  auto [event_sender, event_receiver] = util::bounded_channel<server::ServerEventV2>(32);
  start.v2 =
      server::ServerConfigV2{optional_text(config, "pin"), config.at("verifyChecksums").get<bool>(),
                             std::move(event_sender)};
  start.events = std::move(event_receiver);

  const std::string web_mode = config.at("webMode").get<std::string>();
  transfer::FileMap web_files;
  if (const auto it = config.find("webFiles"); it != config.end() && !it->is_null()) {
    // The entry is turned back into text because the parser of the file map takes JSON text. It
    // runs whatever the web mode is, so a malformed webFiles stops the start even when the mode
    // does not use it.
    auto files = transfer::deserialize_file_map(it->dump());
    if (!files) throw std::runtime_error("webFiles: " + files.error().to_string());
    web_files = std::move(*files);
  }
  if (web_mode == "download") {
    auto [web_sender, web_receiver] = util::bounded_channel<server::WebDownloadEvent>(32);
    start.web.mode = server::WebMode::download(optional_text(config, "webPin"),
                                               std::move(web_files), std::move(web_sender));
    start.web_events = std::move(web_receiver);
  } else if (web_mode == "upload") {
    start.web.mode = server::WebMode::upload();
  }
  return start;
}

// ---------------------------------------------------------------- answers

net::awaitable<void> report_file_result(std::string session_id, std::string file_id,
                                        util::OneshotReceiver<server::UploadResult> done) {
  // Two levels of failure arrive here. An empty outer result means the sending end went away
  // without reporting, which is printed as a cancelled upload; an inner error carries the message
  // of a failed one. The parameters are taken by value because this coroutine goes on after the
  // event that started it is gone.
  auto result = co_await done.recv();
  Json line{{"type", "receiveFileResult"}, {"sessionId", session_id}, {"fileId", file_id}};
  if (!result) {
    line["success"] = false;
    line["error"] = "Upload cancelled";
  } else if (!*result) {
    line["success"] = false;
    line["error"] = result->error();
  } else {
    line["success"] = true;
    line["error"] = nullptr;
  }
  print(line);
}

// Supplies the whole text as a single chunk. The coroutine owns the sender and releases it when it
// finishes, so no further chunk can follow from here.
net::awaitable<void> send_text(util::ChannelSender<util::Bytes> sender, std::string text) {
  co_await sender.send(util::Bytes(std::move(text)));
}

// Prints one server event and, where the event carries a responder, answers it by policy. The
// event is taken by value and visited through a non-const reference because answering uses up the
// responder. A request is printed before its answer is sent, so a reader sees it ahead of anything
// the answer sets off.
void handle(server::ServerEventV2 event, const Options& options) {
  using E = server::ServerEventV2;
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::Register>) {
          print(Json{{"type", "register"},
                     {"ip", ip_text(e.ip)},
                     {"alias", e.info.alias},
                     {"version", e.info.version},
                     {"deviceModel", nullable(e.info.device_model)},
                     {"deviceType", device_type_json(e.info.device_type)},
                     {"fingerprint", e.info.fingerprint},
                     {"port", e.info.port},
                     {"protocol", std::string(discovery::to_upper_text(e.info.protocol))},
                     {"download", e.info.download}});
        } else if constexpr (std::is_same_v<T, E::PrepareUpload>) {
          print(Json{{"type", "prepareUpload"},
                     {"sessionId", e.session_id},
                     {"ip", ip_text(e.ip)},
                     {"alias", e.info.alias},
                     {"version", e.info.version},
                     {"deviceModel", nullable(e.info.device_model)},
                     {"deviceType", device_type_json(e.info.device_type)},
                     {"fingerprint", e.info.fingerprint},
                     {"senderFingerprint", nullable(e.sender_fingerprint)},
                     {"port", e.info.port},
                     {"protocol", std::string(discovery::to_upper_text(e.info.protocol))},
                     {"files", transfer::file_map_to_json(e.files)}});
          switch (options.policy.kind) {
            case Policy::Kind::DeclineAll:
              e.responder.send(server::PrepareUploadDecisionV2::reject());
              break;
            case Policy::Kind::AcceptListed:
              // The listed ids are passed on as they are, without comparing them with the files of
              // this request. With accept:f1 and a request for f1 and f2, the decision names f1
              // alone.
              e.responder.send(server::PrepareUploadDecisionV2::accept(options.policy.listed));
              break;
            case Policy::Kind::AcceptAll: {
              std::set<std::string> ids;
              for (const auto& [id, file] : e.files) ids.insert(id);
              e.responder.send(server::PrepareUploadDecisionV2::accept(std::move(ids)));
              break;
            }
          }
        } else if constexpr (std::is_same_v<T, E::FileUpload>) {
          print(Json{{"type", "fileUpload"},
                     {"sessionId", e.session_id},
                     {"fileId", e.file_id},
                     {"file", file_json(e.file)}});
          if (!options.save_dir) {
            // Letting the responder go without a value is the answer "no target". No result task
            // is started on this path, so the failure line is printed right here; the return
            // leaves only the visitor.
            e.responder.reset();
            print(Json{{"type", "receiveFileResult"},
                       {"sessionId", e.session_id},
                       {"fileId", e.file_id},
                       {"success", false},
                       {"error", "No save target provided"}});
            return;
          }
          // The harness flattens names; the application builds real folders.
          std::string name = e.file.file_name;
          // Turns "photos/a.jpg" into "photos_a.jpg", so a slash in the name does not ask for a
          // subfolder of the save folder.
          for (char& c : name) {
            if (c == '/') c = '_';
          }
          // The sender travels inside the target and the receiver goes to report_file_result,
          // which links the end of this upload to its result line.
          auto [done_sender, done_receiver] = util::oneshot<server::UploadResult>();
          server::FileUploadTarget target{server::FileUploadTarget::Path{
              (*options.save_dir / name).string(), std::nullopt, std::move(done_sender)}};
          // A false return means the answer was not taken. Then no result is waited for and no
          // receiveFileResult line follows. Otherwise the wait runs detached, so this loop can go
          // on with other events while the file is still arriving; result lines may therefore come
          // between other events and are matched by session and file id.
          if (e.responder.send(std::move(target))) {
            util::spawn_detached(
                report_file_result(e.session_id, e.file_id, std::move(done_receiver)));
          }
        } else if constexpr (std::is_same_v<T, E::SessionEnd>) {
          print(Json{{"type", "sessionEnd"},
                     {"sessionId", e.session_id},
                     {"reason", e.cancelled ? "cancelled" : "finished"}});
        } else if constexpr (std::is_same_v<T, E::PrepareUploadAborted>) {
          print(Json{{"type", "prepareUploadAborted"}, {"sessionId", e.session_id}});
        } else if constexpr (std::is_same_v<T, E::CancelReceived>) {
          print(
              Json{{"type", "cancelReceived"}, {"ip", ip_text(e.ip)}, {"sessionId", e.session_id}});
        } else if constexpr (std::is_same_v<T, E::ListenerFailed>) {
          print(Json{{"type", "listenerFailed"}, {"error", e.message}});
        }
      },
      event.value);
}

// Counterpart of the other handle overload for browser downloads; event_loop picks between the two
// by its event type.
void handle(server::WebDownloadEvent event, const Options& options) {
  using E = server::WebDownloadEvent;
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::SessionRequest>) {
          print(Json{{"type", "webPrepareDownload"},
                     {"ip", ip_text(e.ip)},
                     {"sessionId", e.session_id},
                     {"userAgent", nullable(e.user_agent)}});
          // Just decline-all refuses a browser session. The ids of an accept list are not
          // consulted, so accept:f1 lets the session in as well.
          e.responder.send(options.policy.kind != Policy::Kind::DeclineAll);
        } else {
          // This branch takes every alternative other than SessionRequest, so a new event type
          // would land here and would need the same members to compile.
          print(Json{{"type", "webFileDownload"},
                     {"sessionId", e.session_id},
                     {"fileId", e.file_id},
                     {"file", file_json(e.file)}});
          // Paths are looked up before texts, so an id given in both forms is answered from its
          // path.
          if (auto path = options.download_paths.find(e.file_id);
              path != options.download_paths.end()) {
            e.responder.send(transfer::FileContent::from_path(path->second));
          } else if (auto text = options.download_texts.find(e.file_id);
                     text != options.download_texts.end()) {
            auto [sender, receiver] = util::bounded_channel<util::Bytes>(2);
            // The receiver is handed over first, and the text is sent only if it was taken. The
            // sending is detached so that the event loop does not wait for the browser to read.
            if (e.responder.send(transfer::FileContent::from_stream(std::move(receiver)))) {
              util::spawn_detached(send_text(std::move(sender), text->second));
            }
          } else {
            e.responder.reset();
          }
        }
      },
      event.value);
}

// Reads one channel until it has closed and been drained. Each channel has
// a loop of its own, so that no event can be lost in a race between them.
template <typename Event>
net::awaitable<void> event_loop(util::ChannelReceiver<Event> events, const Options& options) {
  while (auto event = co_await events.recv()) handle(std::move(*event), options);
}

}  // namespace

int main(int argc, char** argv) {
  // Both event loops keep a reference to these options, so they must outlive the loops; main waits
  // for the loops before it ends.
  const Options options = parse_options(argc, argv);
  std::optional<StartConfig> config;
  try {
    config = read_config(options.config_text);
  } catch (const std::exception& e) {
    print(Json{{"type", "startFailed"}, {"error", std::string("Invalid config: ") + e.what()}});
    return 1;
  }

  // The receiver goes to the server and the sender stays here until a stop is requested.
  auto [shutdown_sender, shutdown_receiver] = util::oneshot<std::monostate>();
  auto started = util::block_on(
      server::start_with_port(config->info, config->port, config->tls, std::move(config->web),
                              std::nullopt, std::move(config->v2), std::move(shutdown_receiver)));
  if (!started) {
    print(Json{{"type", "startFailed"},
               {"error", util::error::ErrorChain(started.error()).to_string()}});
    return 1;
  }
  // Kept in an optional so that it can be destroyed at a chosen moment during shutdown. Inside
  // main this name hides the handle functions, which are called from event_loop.
  std::optional<server::ServerHandle> handle = std::move(*started);

  Json ips = Json::array();
  for (const auto& endpoint : handle->local_addresses()) {
    ips.push_back(endpoint.address().to_string());
  }
  if (options.save_dir) {
    // Has to run before the event loop starts. Upload targets are handed out by that loop, so at
    // this moment no file of the present run can be in the folder yet.
    trevalin::storage::save::remove_stale_partial_files(options.save_dir->string());
  }
  // Printed before the loops start, which makes it the first line of a successful run. The port
  // comes from the handle rather than the configuration, so a configured 0 shows up as the port
  // really in use.
  print(Json{{"type", "started"}, {"port", handle->port}, {"ips", ips}});

  // The future becomes ready when the loop has drained its channel; the shutdown below relies on
  // this to print the last events before "stopped".
  auto server_events_done = net::co_spawn(
      util::runtime(), event_loop(std::move(config->events), options), net::use_future);
  std::optional<std::future<void>> web_events_done;
  if (config->web_events) {
    web_events_done = net::co_spawn(
        util::runtime(), event_loop(std::move(*config->web_events), options), net::use_future);
  }

  // Stop on the end of standard input or on a signal, whichever comes first.
  std::promise<void> stop_requested;
  std::once_flag stop_once;
  // The end of input and a signal can both occur, and setting a promise a second time throws, so
  // only the first request gets through.
  const auto request_stop = [&] { std::call_once(stop_once, [&] { stop_requested.set_value(); }); };
  net::signal_set signals(util::runtime(), SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& error, int) {
    // An error here means the wait itself ended, for example because it was cancelled, and is not
    // a request to stop.
    if (!error) request_stop();
  });
  // Detached because a blocked read from standard input cannot be interrupted when a signal ends
  // the run first. The lines read are discarded; just the end of input counts. Whoever starts the
  // harness has to keep its standard input open, since with an empty input it stops right after
  // starting.
  std::thread([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    request_stop();
  }).detach();
  stop_requested.get_future().wait();

  // The order matters from here: ask the server to stop, wait until it has, release the handle,
  // then wait for the loops. Waiting for the loops while the handle is still held would block,
  // because their channels would stay open.
  shutdown_sender.send(std::monostate{});
  util::block_on(handle->wait_stopped());
  // Letting the handle go closes the event channel once it is drained.
  handle.reset();
  server_events_done.wait();
  if (web_events_done) web_events_done->wait();
  print(Json{{"type", "stopped"}});
  // Leaves without running destructors or static cleanup, since the input thread may still be
  // blocked in a read and holds references to locals of main. Nothing printed is lost, as print
  // flushes every line.
  std::_Exit(0);
}
