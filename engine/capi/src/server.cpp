// Starting and stopping LAN servers, forwarding their events to the
// application and handing its answers back to the waiting requests.
#include "frame.hpp"

#include <trevalin/http/server/server.hpp>
#include <trevalin/model/discovery.hpp>
#include <trevalin/model/transfer.hpp>
#include <trevalin/storage/save/partial_files.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/error.hpp>
#include <trevalin/util/json_writer.hpp>
#include <trevalin/util/oneshot.hpp>
#include <trevalin/util/runtime.hpp>

#include <chrono>
#include <map>
#include <set>
#include <utility>

namespace zelvo {

namespace server = trevalin::http::server;
namespace transfer = trevalin::model::transfer;
namespace jr = trevalin::util::json_reader;
using trevalin::model::discovery::DeviceType;
using trevalin::util::OneshotSender;

namespace {

// The settings of one server as the application writes them. start_server copies or moves them
// into the engine's own configuration types, so nothing refers to this record after the start.
struct StartServerConfigDto {
  std::uint16_t port = 0;
  std::string alias;
  std::optional<std::string> device_model;
  std::optional<DeviceType> device_type;
  std::string fingerprint;
  // TLS is set up when both this and `certificate` are present; with just one of them the server
  // is started without a TLS configuration.
  std::optional<std::string> private_key;
  std::optional<std::string> certificate;
  std::optional<std::string> pin;
  // The member is required, so a successful read replaces this initial value.
  bool verify_checksums = true;
  // "download" and "upload" select a mode. Any other text is accepted too and leaves the default
  // WebConfig untouched.
  std::string web_mode;
  std::optional<transfer::FileMap> web_files;
  std::optional<std::string> web_pin;
  std::optional<std::string> save_directory;
};

// The reader fills `out` after this function has returned, so the record must outlive it.
// Configurations written as arrays are accepted as well, which makes the order of these members
// part of the interface.
std::unique_ptr<jr::ValueReader> make_json_reader(StartServerConfigDto& out) {
  auto r = std::make_unique<jr::ObjectReader>("StartServerConfigDto");
  r->required("port", out.port)
      .required("alias", out.alias)
      .optional("deviceModel", out.device_model)
      .optional("deviceType", out.device_type)
      .required("fingerprint", out.fingerprint)
      .optional("privateKey", out.private_key)
      .optional("certificate", out.certificate)
      .optional("pin", out.pin)
      .required("verifyChecksums", out.verify_checksums)
      .required("webMode", out.web_mode)
      .optional("webFiles", out.web_files)
      .optional("webPin", out.web_pin)
      .optional("saveDirectory", out.save_directory);
  return r;
}

// Waiting reply channels, kept until the application answers. A plain lock
// held for one map operation (and, for the prepare answers, the send).
template <typename Key, typename Value>
class ResponderTable {
 public:
  // A second responder under the same key replaces the first, which is destroyed without an
  // answer.
  void insert(Key key, Value responder) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(std::move(key), std::move(responder));
  }
  // Finding and removing happen under one lock, so of two answers to the same request just one
  // gets the responder and the other gets nullopt. The entry is handed back by value, and the lock
  // is free again by the time the caller sends on it.
  std::optional<Value> take(const Key& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    std::optional<Value> out(std::move(it->second));
    entries_.erase(it);
    return out;
  }
  // The predicate sees the key alone and runs with the lock held, so it must not call back into
  // this table: the mutex is not recursive. Responders that match are destroyed here, unanswered.
  template <typename Pred>
  void erase_if(Pred pred) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& entry) { return pred(entry.first); });
  }

 private:
  std::mutex mutex_;
  // An ordered map, because a pair of strings has a built-in order but no standard hash.
  std::map<Key, Value> entries_;
};

using FileKey = std::pair<std::string, std::string>;

}  // namespace

// Everything one running server shares between the handle table, its event forwarders and the
// tasks that carry answers. Each of them holds a shared pointer, so an answer still under way
// keeps the state alive after zelvo_stop_server has taken it out of the table.
struct ServerState {
  // Kept without its version 2 state: that state holds the sending end of the
  // event channel, and the forwarder that drains the channel holds this
  // object, so a strong reference here would keep the channel open forever.
  server::ServerHandle handle;
  // Locked for the length of one call by zelvo_cancel_server_session, which needs the session
  // state; an expired pointer there means there is nothing left to cancel.
  std::weak_ptr<server::V2State> v2;
  std::mutex shutdown_mutex;
  // Filled once the server has started and emptied by the stop, under `shutdown_mutex`. Destroying
  // it unsent stops the server too.
  std::optional<server::ShutdownSender> shutdown;
  CallbackSender callback;
  // Keyed by session id, as one session has one prepare request; the file tables need the file id
  // as well.
  ResponderTable<std::string, OneshotSender<server::PrepareUploadDecisionV2>> prepare;
  ResponderTable<FileKey, OneshotSender<server::FileUploadTarget>> uploads;
  ResponderTable<std::string, OneshotSender<bool>> web_prepare;
  ResponderTable<FileKey, OneshotSender<transfer::FileContent>> web_files;
};

namespace {

// Created on first use and never deleted, so tasks still running while the process exits do not
// find a destroyed table.
HandleTable<ServerState>& servers() {
  static auto* table = new HandleTable<ServerState>();
  return *table;
}

// The peer's address as the application sees it: an IPv4-mapped IPv6 address
// is written as the IPv4 address.
std::string ip_text(const server::PeerIp& peer) {
  if (peer.ip.is_v6() && peer.ip.to_v6().is_v4_mapped()) {
    return server::peer_ip::address_text(
        boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, peer.ip.to_v6()));
  }
  return peer.to_string();
}

// An absent text becomes null, so the member is present in the event either way.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json file_json(const transfer::FileDto& file) {
  nlohmann::ordered_json out = file;
  return out;
}

// Appends the members that register and prepareUpload events have in common. The event is an
// ordered object, so they land after whatever the caller has already set. Port and protocol are
// left to the callers, because prepareUpload puts `senderFingerprint` in between.
nlohmann::ordered_json device_members(nlohmann::ordered_json event,
                                      const trevalin::http::dto_v2::RegisterDtoV2& info) {
  event["alias"] = info.alias;
  event["version"] = info.version;
  event["deviceModel"] = optional_text(info.device_model);
  event["deviceType"] = trevalin::model::discovery::to_upper_json(info.device_type);
  event["fingerprint"] = info.fingerprint;
  return event;
}

// `saved_path`: where a stored file went, when that is not the path the
// application asked for (the name was taken meanwhile).
void emit_file_result(const CallbackSender& callback, const std::string& session_id,
                      const std::string& file_id, bool success,
                      const std::optional<std::string>& error,
                      const std::optional<std::string>& saved_path = std::nullopt) {
  // `error` is written even on success, as null, while `savedPath` appears just when there is a
  // differing path to tell.
  nlohmann::ordered_json event;
  event["type"] = "receiveFileResult";
  event["sessionId"] = session_id;
  event["fileId"] = file_id;
  event["success"] = success;
  event["error"] = optional_text(error);
  if (saved_path) event["savedPath"] = *saved_path;
  callback.emit_json(event);
}

// Stores every waiting reply channel before the event goes out, so that an
// answer given in reply to the event always finds it.
void handle_server_event(ServerState& state, server::ServerEventV2 event) {
  // The branches are chosen at compile time. A new event type needs a branch of its own: without
  // one the code still compiles, and `out` goes to the application as a bare null.
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        nlohmann::ordered_json out;
        if constexpr (std::is_same_v<E, server::ServerEventV2::Register>) {
          out["type"] = "register";
          out["ip"] = ip_text(e.ip);
          out = device_members(std::move(out), e.info);
          out["port"] = e.info.port;
          out["protocol"] = trevalin::model::discovery::to_upper_json(e.info.protocol);
          out["download"] = e.info.download;
        } else if constexpr (std::is_same_v<E, server::ServerEventV2::PrepareUpload>) {
          // The session id is copied for the key because the event below still needs it; the
          // responder can have a single owner and is moved.
          state.prepare.insert(e.session_id, std::move(e.responder));
          out["type"] = "prepareUpload";
          out["sessionId"] = e.session_id;
          out["ip"] = ip_text(e.ip);
          out = device_members(std::move(out), e.info);
          out["senderFingerprint"] = optional_text(e.sender_fingerprint);
          out["port"] = e.info.port;
          out["protocol"] = trevalin::model::discovery::to_upper_json(e.info.protocol);
          out["files"] = transfer::file_map_to_json(e.files);
        } else if constexpr (std::is_same_v<E, server::ServerEventV2::FileUpload>) {
          // Keyed by session and file, so several files of one session can wait for their save
          // paths at the same time.
          state.uploads.insert({e.session_id, e.file_id}, std::move(e.responder));
          out["type"] = "fileUpload";
          out["sessionId"] = e.session_id;
          out["fileId"] = e.file_id;
          out["file"] = file_json(e.file);
        } else if constexpr (std::is_same_v<E, server::ServerEventV2::SessionEnd>) {
          (void)state.prepare.take(e.session_id);
          // Files of this session that were not answered lose their responders here, and the
          // prepare request just above does too. An answer that arrives later finds no entry and
          // does nothing.
          state.uploads.erase_if([&](const FileKey& key) { return key.first == e.session_id; });
          out["type"] = "sessionEnd";
          out["sessionId"] = e.session_id;
          out["reason"] = e.cancelled ? "cancelled" : "finished";
        } else if constexpr (std::is_same_v<E, server::ServerEventV2::PrepareUploadAborted>) {
          (void)state.prepare.take(e.session_id);
          // The responder was discarded just before, so an answer already on its way from the
          // application has no effect.
          out["type"] = "prepareUploadAborted";
          out["sessionId"] = e.session_id;
        } else if constexpr (std::is_same_v<E, server::ServerEventV2::CancelReceived>) {
          out["type"] = "cancelReceived";
          out["ip"] = ip_text(e.ip);
          out["sessionId"] = e.session_id;
        } else if constexpr (std::is_same_v<E, server::ServerEventV2::ListenerFailed>) {
          out["type"] = "listenerFailed";
          out["error"] = e.message;
        }
        // No table lock is held here, so the callback may answer at once by calling a respond
        // function from inside the event.
        state.callback.emit_json(out);
      },
      event.value);
}

// The counterpart of handle_server_event for browser downloads, with the same order: store the
// responder, then emit. Nothing here clears entries for a session, so an unanswered one stays
// until it is replaced under its key or the state goes away.
void handle_web_event(ServerState& state, server::WebDownloadEvent event) {
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        nlohmann::ordered_json out;
        if constexpr (std::is_same_v<E, server::WebDownloadEvent::SessionRequest>) {
          state.web_prepare.insert(e.session_id, std::move(e.responder));
          out["type"] = "webPrepareDownload";
          out["ip"] = ip_text(e.ip);
          out["sessionId"] = e.session_id;
          out["userAgent"] = optional_text(e.user_agent);
        } else {
          // This branch takes each event that is not a session request and relies on its session
          // id, file id, file and responder.
          state.web_files.insert({e.session_id, e.file_id}, std::move(e.responder));
          out["type"] = "webFileDownload";
          out["sessionId"] = e.session_id;
          out["fileId"] = e.file_id;
          out["file"] = file_json(e.file);
        }
        state.callback.emit_json(out);
      },
      event.value);
}

// One forwarder per event channel, each holding its share of the state: the
// two channels are independent, and a channel's queued events are all
// delivered before it reports closed.
// An event whose handling fails for an ordinary reason is dropped; the
// forwarder goes on, so the server's channel never stops being drained.
template <typename Event, typename Handle>
boost::asio::awaitable<void> forward_events(std::shared_ptr<ServerState> state,
                                            trevalin::util::ChannelReceiver<Event> events,
                                            Handle handle) {
  // An empty result means the channel is closed; the coroutine then ends and gives up its share of
  // the state. Events are handled one after another on this task, so a slow callback delays the
  // events behind it.
  while (auto event = co_await events.recv()) {
    run_or_log("Forwarding a server event", [&] { handle(*state, std::move(*event)); });
  }
}

// Forwards a file's byte counts until the server closes the channel, which it
// does when the file ends: at most one event per 50 ms, the first at once.
boost::asio::awaitable<void> forward_receive_progress(
    const CallbackSender& callback, const std::string& session_id, const std::string& file_id,
    trevalin::util::ChannelReceiver<std::uint64_t>& progress) {
  // The parameters are references, which works because answer_file_upload awaits this coroutine
  // directly and keeps them alive in its own frame. It must not be started as a separate task.
  std::optional<std::chrono::steady_clock::time_point> last_sent;
  while (auto bytes = co_await progress.recv()) {
    const auto now = std::chrono::steady_clock::now();
    // With counts arriving at 0, 20 and 60 ms, the first and third are sent and the second is
    // dropped. Skipped counts are still taken from the channel, so the server is not held up by a
    // full one, and the last count is not forced out.
    if (last_sent && now - *last_sent < std::chrono::milliseconds(50)) continue;
    last_sent = now;
    run_or_log("Forwarding receive progress", [&] {
      nlohmann::ordered_json event;
      event["type"] = "receiveProgress";
      event["sessionId"] = session_id;
      event["fileId"] = file_id;
      event["bytes"] = *bytes;
      callback.emit_json(event);
    });
  }
}

// Carries one file from the application's answer to its result event: hand the server a target,
// forward the byte counts, then report the outcome. The parameters are taken by value because the
// task outlives the call that started it.
boost::asio::awaitable<void> answer_file_upload(std::shared_ptr<ServerState> state,
                                                std::string session_id, std::string file_id,
                                                std::optional<std::string> path) {
  // Taking the responder claims the file. A repeated answer, or one for a session that has ended,
  // finds nothing and ends without an event.
  auto responder = state->uploads.take({session_id, file_id});
  if (!responder) co_return;
  if (!path) {
    // Dropping the responder unsent tells the waiting request that no target is coming; the result
    // event then tells the application.
    responder->reset();
    emit_file_result(state->callback, session_id, file_id, false, "No save target provided");
    co_return;
  }
  // Declared outside the try block because the receiving ends are needed after it, while the
  // channels are created inside, where a failure can still be reported.
  std::optional<trevalin::util::OneshotReceiver<server::UploadResult>> done;
  std::optional<trevalin::util::ChannelReceiver<std::uint64_t>> progress;
  std::optional<trevalin::util::OneshotReceiver<std::string>> stored_as;
  // The path as the application names it, without the save folder's step.
  std::string asked = *path;
  // Erasing two characters at the first match removes "/." and leaves the second slash:
  // "/data/in/./docs/a.txt" becomes "/data/in/docs/a.txt". The copy is made now because the path
  // itself is moved into the target below, and it is compared with the stored path at the end.
  if (const auto step = asked.find("/./"); step != std::string::npos) asked.erase(step, 2);
  try {
    auto [done_tx, done_rx] = trevalin::util::oneshot<server::UploadResult>();
    auto [progress_tx, progress_rx] = trevalin::util::bounded_channel<std::uint64_t>(16);
    auto [stored_tx, stored_rx] = trevalin::util::oneshot<std::string>();
    progress.emplace(std::move(progress_rx));
    stored_as.emplace(std::move(stored_rx));
    // The server gets the sending ends of all three channels and this task keeps the receiving
    // ends.
    server::FileUploadTarget target{server::FileUploadTarget::Path{
        std::move(*path), std::move(progress_tx), std::move(done_tx), std::move(stored_tx)}};
    // False means the request is no longer waiting, so there is no file to report on and the task
    // ends without an event.
    if (!responder->send(std::move(target))) co_return;
    done.emplace(std::move(done_rx));
  } catch (...) {
    // The file is not received; the application hears why.
    responder->reset();
    emit_file_result(state->callback, session_id, file_id, false,
                     ordinary_failure_text(std::current_exception()));
    co_return;
  }
  // The server closes the progress channel when the file ends, before it
  // reports the outcome: this task forwards the counts first, so a file's
  // progress events all come before its result, and no second task per file
  // is needed.
  co_await forward_receive_progress(state->callback, session_id, file_id, *progress);
  progress.reset();
  // Three outcomes are possible: nothing at all when the server dropped its end without reporting,
  // an error with its text, or success.
  auto outcome = co_await done->recv();
  if (!outcome) {
    emit_file_result(state->callback, session_id, file_id, false, "Upload cancelled");
  } else if (!*outcome) {
    emit_file_result(state->callback, session_id, file_id, false, outcome->error());
  } else {
    // Does not wait: if the server has not sent a stored name by now, the result goes out without
    // `savedPath`.
    auto stored = stored_as->try_recv();
    // Asked for "/in/a.txt" and stored as "/in/a.txt", the path is left out; stored as "/in/a
    // (1).txt", it is reported.
    if (stored && *stored == asked) stored.reset();
    emit_file_result(state->callback, session_id, file_id, true, std::nullopt, stored);
  }
}

// Works like the feeder of a text upload: one chunk, after which the sender goes away and the
// browser's stream ends.
boost::asio::awaitable<void> send_text_chunk(trevalin::util::ChannelSender<trevalin::util::Bytes> tx,
                                             std::string text) {
  co_await tx.send(trevalin::util::Bytes(std::move(text)));
}

// The accepted ids of an answer: an array of texts; anything else accepts
// nothing.
std::set<std::string> read_accepted_ids(const std::string& text) {
  // Malformed text and an array holding anything but texts both give the empty set, and repeated
  // ids collapse into one.
  auto ids = jr::read<std::vector<std::string>>(text);
  if (!ids) return {};
  return std::set<std::string>(ids->begin(), ids->end());
}

}  // namespace

}  // namespace zelvo

using namespace zelvo;

namespace {

// Reads the configuration, starts the server, moves it into a shared state, and puts that state in
// the table before the forwarders run. A failure before the table entry is undone by destroying
// the locals; a failure after it is undone by the handler around the spawns.
char* start_server(const char* config_json, zelvo_event_callback callback, void* ctx) {
  if (called_from_engine_thread()) return json_err(kEngineThreadRefusal);
  if (!callback) return json_err(kNoCallback);
  auto config = read_record<StartServerConfigDto>(read_text(config_json), "Invalid config: ");
  if (!config) return json_err(config.error());

  std::optional<server::TlsConfig> tls;
  if (config->certificate && config->private_key) {
    tls = server::TlsConfig{*config->certificate, *config->private_key};
  }
  // The channel exists before the server does, so events raised between the start and the first
  // run of the forwarder wait in it.
  auto [events_tx, events_rx] = trevalin::util::bounded_channel<server::ServerEventV2>(32);
  // Until the state holds it, unwinding drops this sender, which stops a
  // server already started.
  auto [shutdown_tx, shutdown_rx] = trevalin::util::oneshot<std::monostate>();

  server::WebConfig web;
  std::optional<trevalin::util::ChannelReceiver<server::WebDownloadEvent>> web_rx;
  // Download mode alone has events of its own, so in the other modes `web_rx` stays empty and no
  // second forwarder is made.
  if (config->web_mode == "download") {
    auto [web_tx, rx] = trevalin::util::bounded_channel<server::WebDownloadEvent>(32);
    web_rx.emplace(std::move(rx));
    // Missing `webFiles` count as an empty map, not as an error.
    web.mode = server::WebMode::download(config->web_pin, config->web_files.value_or(transfer::FileMap{}),
                                         std::move(web_tx));
  } else if (config->web_mode == "upload") {
    web.mode = server::WebMode::upload();
  }

  trevalin::http::state::ClientInfo info;
  info.alias = config->alias;
  info.version = "2.2";
  info.fingerprint = config->fingerprint;
  info.device_model = config->device_model;
  info.device_type = config->device_type;

  // The sending end moves into the server's configuration and no copy stays here, so the channel
  // can close once the server lets go of its own.
  server::ServerConfigV2 v2{config->pin, config->verify_checksums, std::move(events_tx)};
  auto started = trevalin::util::block_on(server::start_with_port(
      std::move(info), config->port, std::move(tls), std::move(web), std::nullopt, std::move(v2),
      std::move(shutdown_rx)));
  // Returning here destroys both ends of the event channel along with the shutdown sender.
  if (!started) return json_err(trevalin::util::error::ErrorChain(started.error()).to_string());

  nlohmann::json ips = nlohmann::json::array();
  for (const auto& endpoint : started->local_addresses()) {
    ips.push_back(server::peer_ip::address_text(endpoint.address()));
  }
  auto state = std::make_shared<ServerState>();
  // Keep this order: take the weak reference, drop the strong one, then move the handle into the
  // state. Moving first would store the strong reference that ServerState must not hold.
  state->v2 = started->v2;
  started->v2.reset();
  state->handle = std::move(*started);
  state->shutdown.emplace(std::move(shutdown_tx));
  state->callback = CallbackSender{callback, ctx};
  // Taken from the running server, not from the configuration, so the application learns the port
  // the server itself reports.
  const auto port = state->handle.port;
  // Creating the coroutine does not run it; it starts with spawn_task below. The handler captures
  // nothing and gets the state as an argument.
  auto server_events =
      forward_events(state, std::move(events_rx), [](ServerState& s, server::ServerEventV2 e) {
        handle_server_event(s, std::move(e));
      });
  std::optional<boost::asio::awaitable<void>> web_events;
  if (web_rx) {
    web_events.emplace(
        forward_events(state, std::move(*web_rx), [](ServerState& s, server::WebDownloadEvent e) {
          handle_web_event(s, std::move(e));
        }));
  }
  // Built before the handle is drawn, so that only the spawns can fail once
  // the server is in the table.
  nlohmann::ordered_json out;
  // A placeholder that fixes the member order as handle, ips, port. The real number replaces it at
  // the end without adding a member.
  out["handle"] = 0;
  out["ips"] = std::move(ips);
  out["port"] = port;

  const auto handle = next_id();
  // The table gets a share of its own, which zelvo_stop_server later takes out.
  servers().insert(handle, state);
  try {
    spawn_task("Forwarding server events", std::move(server_events));
    if (web_events) spawn_task("Forwarding browser events", std::move(*web_events));
  } catch (...) {
    // Not started after all: the last share of the state goes with the
    // forwarders that did start, and with it the server.
    (void)servers().remove(handle);
    // Passed on to text_result in zelvo_start_server, which turns an ordinary failure into the
    // error envelope.
    throw;
  }
  if (config->save_directory && !config->save_directory->empty()) {
    // What a receive cut short by the end of an earlier run left behind goes,
    // without holding up the start.
    spawn_task("Removing stale partial files",
               [](std::string folder) -> boost::asio::awaitable<void> {
                 // The folder is a parameter of the outer lambda, not a capture: a coroutine keeps
                 // its parameters, but the lambda object is a temporary that is gone before the
                 // task runs. The file work goes through run_blocking so that it does not occupy a
                 // thread that serves events.
                 co_await trevalin::util::run_blocking([folder] {
                   trevalin::storage::save::remove_stale_partial_files(folder);
                 });
               }(std::move(*config->save_directory)));
  }
  out["handle"] = handle;
  return json_ok(out);
}

}  // namespace

extern "C" char* zelvo_start_server(const char* config_json, zelvo_event_callback callback,
                                    void* ctx) noexcept {
  return text_result([&] { return start_server(config_json, callback, ctx); });
}

// Returns after the server has stopped, so it may not run on an engine thread; called from there
// it does nothing and the server keeps running.
extern "C" void zelvo_stop_server(std::int64_t handle) noexcept {
  if (called_from_engine_thread()) return;
  run_or_log("zelvo_stop_server", [&] {
    // Removing the entry first means that a second stop with the same handle finds nothing and
    // returns at once, and that new answers no longer reach this server.
    auto state = servers().remove(handle);
    if (!state) return;
    std::optional<server::ShutdownSender> shutdown;
    {
      std::lock_guard lock(state->shutdown_mutex);
      // The sender is swapped out under the lock and used after it, so the signal is sent at most
      // once and not while the mutex is held.
      shutdown.swap(state->shutdown);
    }
    if (shutdown) shutdown->send(std::monostate{});
    // `state` is a local share, which keeps the handle alive for the whole wait.
    trevalin::util::block_on(state->handle.wait_stopped());
  });
}

extern "C" void zelvo_cancel_server_session(std::int64_t handle, const char* session_id) noexcept {
  if (called_from_engine_thread()) return;
  run_or_log("zelvo_cancel_server_session", [&] {
    auto state = servers().find(handle);
    if (!state) return;
    // Works on a copy of the handle, so the strong reference added to it lasts for this call and
    // the shared state keeps just its weak one.
    auto handle_with_session = state->handle;
    // Null when the server's session state is already gone, in which case the call has nothing to
    // do.
    handle_with_session.v2 = state->v2.lock();
    if (!handle_with_session.v2) return;
    trevalin::util::block_on(handle_with_session.cancel_v2_session(read_text(session_id)));
  });
}

// Like the other respond functions, this one has no engine-thread check: it starts a task and
// returns without waiting, so the application may call it from inside an event callback.
extern "C" void zelvo_respond_prepare_upload(std::int64_t handle, const char* session_id,
                                             const char* accepted_ids_json) noexcept {
  run_or_log("zelvo_respond_prepare_upload", [&] {
    auto state = servers().find(handle);
    if (!state) return;
    // NULL rejects the request. A text is an acceptance even if it names no file: "[]" and
    // unreadable text both accept an empty set of ids.
    auto decision = accepted_ids_json
                        ? server::PrepareUploadDecisionV2::accept(
                              read_accepted_ids(read_text(accepted_ids_json)))
                        : server::PrepareUploadDecisionV2::reject();
    spawn_task("Answering a prepare-upload",
               [](std::shared_ptr<ServerState> state, std::string session_id,
                  server::PrepareUploadDecisionV2 decision) -> boost::asio::awaitable<void> {
                 // The take fails quietly if the session has ended, was aborted or has already
                 // been answered.
                 if (auto responder = state->prepare.take(session_id)) {
                   responder->send(std::move(decision));
                 }
                 // The one coroutine keyword in this lambda, and what makes its body a coroutine
                 // at all.
                 co_return;
               }(std::move(state), read_text(session_id), std::move(decision)));
  });
}

extern "C" void zelvo_respond_file_upload(std::int64_t handle, const char* session_id,
                                          const char* file_id, const char* path) noexcept {
  run_or_log("zelvo_respond_file_upload", [&] {
    auto state = servers().find(handle);
    if (!state) return;
    // The C texts are copied while the arguments are built, before this function returns, since
    // the caller's pointers need not stay valid for the task. A NULL path declines the file and
    // leads to a failed result event.
    spawn_task("Answering a file upload",
               answer_file_upload(std::move(state), read_text(session_id), read_text(file_id),
                                  read_optional_text(path)));
  });
}

extern "C" void zelvo_respond_web_prepare_download(std::int64_t handle, const char* session_id,
                                                   bool accept) noexcept {
  run_or_log("zelvo_respond_web_prepare_download", [&] {
    auto state = servers().find(handle);
    if (!state) return;
    spawn_task("Answering a browser download",
               [](std::shared_ptr<ServerState> state, std::string session_id,
                  bool accept) -> boost::asio::awaitable<void> {
                 // Both answers are sent: a refusal is the value false, not a dropped responder.
                 if (auto responder = state->web_prepare.take(session_id)) responder->send(accept);
                 co_return;
               }(std::move(state), read_text(session_id), accept));
  });
}

extern "C" void zelvo_respond_web_file_download(std::int64_t handle, const char* session_id,
                                                const char* file_id, const char* path,
                                                const char* text) noexcept {
  run_or_log("zelvo_respond_web_file_download", [&] {
    auto state = servers().find(handle);
    if (!state) return;
    spawn_task(
        "Answering a browser file request",
        [](std::shared_ptr<ServerState> state, std::string session_id, std::string file_id,
           std::optional<std::string> path,
           std::optional<std::string> text) -> boost::asio::awaitable<void> {
          // Claims the request, so a second answer for the same file has no effect.
          auto responder = state->web_files.take({session_id, file_id});
          if (!responder) co_return;
          // A path wins over a text when both are given. With neither, the responder is destroyed
          // unsent when the task ends, and the waiting request gets no content.
          if (path) {
            responder->send(transfer::FileContent::from_path(std::move(*path)));
          } else if (text) {
            auto [tx, rx] = trevalin::util::bounded_channel<trevalin::util::Bytes>(2);
            // The feeder is started before the content is handed over. If starting it fails, the
            // exception ends this task and the responder goes away without an answer.
            spawn_task("Sending a browser text", send_text_chunk(std::move(tx), std::move(*text)));
            responder->send(transfer::FileContent::from_stream(std::move(rx)));
          }
          co_return;
        }(std::move(state), read_text(session_id), read_text(file_id), read_optional_text(path),
          read_optional_text(text)));
  });
}
