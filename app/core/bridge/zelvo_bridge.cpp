/*
 * Wraps the engine's C functions in Qt types and routes its events to C++ handlers. Each handler
 * is registered under an integer token, which travels through the engine as the callback's context
 * pointer; the trampoline turns it back and looks the handler up, so an event for a removed
 * handler finds nothing. Starting an instance ties its handle to its token, and stopping calls the
 * engine first, then removes the handler and waits for its running calls. Texts the engine returns
 * are copied and given back to it for freeing.
 */
#include "bridge/zelvo_bridge.hpp"

#include "model/lenient_json.hpp"

#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

namespace zelvo {

namespace {

// One registration. A removed box is dead: dispatches that found it before the
// removal may still be running, and the removal waits for them, so that once a
// stop has returned no event of that instance is being handled any more.
struct CallbackBox {
  explicit CallbackBox(EventHandler h) : handler(std::move(h)) {}
  EventHandler handler;
  std::mutex mutex;
  std::condition_variable idle;
  // Handler calls in progress, guarded by mutex. Several threads may be inside the handler at
  // once.
  int running = 0;
  // Needed besides removal from the map, because a dispatch may already hold the box when it is
  // taken out. The flag keeps that dispatch from entering the handler.
  bool alive = true;
};

// The lock guards all the members and is held only to look up or change them, never while a
// handler or the engine runs. Handlers can therefore start and stop instances themselves.
struct Registry {
  std::mutex lock;
  std::map<std::int64_t, std::shared_ptr<CallbackBox>> boxes;
  std::int64_t nextToken = 1;
  // Engine handle to the token of the handler that serves it.
  std::map<std::int64_t, std::int64_t> serverTokens;
  std::map<std::int64_t, std::int64_t> discoveryTokens;
};

Registry& registry() {
  // Engine threads may still deliver events while the process exits, so the
  // registry is never destroyed.
  static auto* instance = new Registry();
  return *instance;
}

// Null selects the linked library's own functions; see ZelvoBridge::engine().
std::atomic<const EngineFunctions*> currentEngine{nullptr};

// The token whose handler this thread is running, so that a handler that
// removes its own registration does not wait for itself.
thread_local std::int64_t dispatchingToken = 0;

// Returns the token to hand to the engine. It is never 0, because 0 as a context pointer would be
// null, which the trampoline ignores.
std::int64_t registerCallback(EventHandler handler) {
  auto box = std::make_shared<CallbackBox>(std::move(handler));
  auto& r = registry();
  std::lock_guard guard(r.lock);
  const std::int64_t token = r.nextToken;
  // Incrementing the largest value would overflow, which is undefined for signed integers.
  // Counting goes on from the smallest value instead, climbs to -1, and then skips 0 to reach 1.
  if (r.nextToken == std::numeric_limits<std::int64_t>::max()) {
    r.nextToken = std::numeric_limits<std::int64_t>::min();
  } else {
    ++r.nextToken;
  }
  if (r.nextToken == 0) r.nextToken = 1;
  r.boxes[token] = std::move(box);
  return token;
}

// Returns once no other thread is inside the handler. An unknown or already removed token returns
// at once. The registry lock is released before the wait, so running handlers can still use the
// registry and finish.
void unregisterCallback(std::int64_t token) {
  std::shared_ptr<CallbackBox> box;
  {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.boxes.find(token);
    if (it == r.boxes.end()) return;
    box = std::move(it->second);
    r.boxes.erase(it);
  }
  std::unique_lock boxLock(box->mutex);
  box->alive = false;
  // A handler removing itself is still counted in running. With a second thread also inside,
  // running is 2 and the wait ends at 1, when that other call has finished.
  const int own = dispatchingToken == token ? 1 : 0;
  box->idle.wait(boxLock, [&] { return box->running <= own; });
}

void dispatchCallback(std::int64_t token, const QByteArray& json) {
  std::shared_ptr<CallbackBox> box;
  {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.boxes.find(token);
    if (it == r.boxes.end()) return;
    // The shared copy keeps the box and its handler alive even if the registration is erased
    // during the call.
    box = it->second;
  }
  {
    std::lock_guard boxLock(box->mutex);
    if (!box->alive) return;
    // Counted under the same lock as the alive check: a removal either sees this call and waits
    // for it, or has cleared alive first and the call does not start.
    ++box->running;
  }
  // Saved because a handler may cause another dispatch on this same thread. Restoring it lets the
  // outer handler still recognise its own token.
  const std::int64_t outer = dispatchingToken;
  dispatchingToken = token;
  // Runs without either lock held, so the handler may call back into the bridge.
  box->handler(json);
  dispatchingToken = outer;
  {
    std::lock_guard boxLock(box->mutex);
    --box->running;
  }
  box->idle.notify_all();
}

// The one C callback given to the engine for servers, discovery and uploads alike; the context
// alone tells them apart. The text is copied up to its terminating null, so the handler does not
// depend on the engine's buffer.
void sharedEventTrampoline(const char* json, void* ctx) {
  if (ctx == nullptr || json == nullptr) return;
  const auto token = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(ctx));
  dispatchCallback(token, QByteArray(json));
}

// The pointer is only a carrier for the number and is never dereferenced; the trampoline casts it
// back.
void* contextOf(std::int64_t token) {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(token));
}

// The handle a start result names, or -1. Lenient: anything unreadable is -1.
std::int64_t handleOf(const QByteArray& result) { return lenient::handle(lenient::object(result)); }

// A C string valid for the duration of one call; an absent text is NULL.
struct CText {
  explicit CText(const QString& text) : bytes(text.toUtf8()), present(true) {}
  explicit CText(const QByteArray& text) : bytes(text), present(true) {}
  explicit CText(const std::optional<QString>& text)
      : bytes(text ? text->toUtf8() : QByteArray()), present(text.has_value()) {}
  explicit CText(const std::optional<QByteArray>& text)
      : bytes(text ? *text : QByteArray()), present(text.has_value()) {}
  // Points into bytes, so the object must outlive the engine call, which is why callers keep it in
  // a local variable. A present but empty text gives "", an absent one gives NULL.
  const char* get() const { return present ? bytes.constData() : nullptr; }
  QByteArray bytes;
  bool present;
};

// Serves both servers and discovery: the start functions share one signature, and the member
// pointer selects the map that links handles to tokens. The engine's answer is returned unchanged,
// so the caller reads the handle or the error from it.
QByteArray startInstance(decltype(&::zelvo_start_server) start,
                         std::map<std::int64_t, std::int64_t> Registry::*tokens,
                         const QByteArray& configJson, EventHandler onEvent) {
  // Registered before the start, because events may arrive before the engine has returned a
  // handle.
  const std::int64_t token = registerCallback(std::move(onEvent));
  CText config(configJson);
  QByteArray result =
      ZelvoBridge::takeText(start(config.get(), &sharedEventTrampoline, contextOf(token)));
  const std::int64_t handle = handleOf(result);
  if (handle > 0) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    (r.*tokens)[handle] = token;
  } else {
    // A failed start never calls the callback.
    unregisterCallback(token);
  }
  return result;
}

// The engine is stopped while the handler is still registered, so events sent during the stop are
// still delivered. For a handle without an entry the engine is still called, but there is no
// handler to remove.
void stopInstance(decltype(&::zelvo_stop_server) stop,
                  std::map<std::int64_t, std::int64_t> Registry::*tokens, std::int64_t handle) {
  stop(handle);
  std::optional<std::int64_t> token;
  {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    auto it = (r.*tokens).find(handle);
    if (it != (r.*tokens).end()) {
      token = it->second;
      (r.*tokens).erase(it);
    }
  }
  // Called after the registry lock is released, since unregisterCallback takes the same
  // non-recursive mutex and may wait for handlers that need it.
  if (token) unregisterCallback(*token);
}

}  // namespace

const EngineFunctions& EngineFunctions::library() {
  // The entries are matched to the members by position, so a new function must be added at the
  // same place in both. Swapping two with the same signature would still compile.
  static const EngineFunctions functions{
      &::zelvo_init,
      &::zelvo_free_string,
      &::zelvo_create_cancel_token,
      &::zelvo_cancel_token,
      &::zelvo_free_cancel_token,
      &::zelvo_start_server,
      &::zelvo_stop_server,
      &::zelvo_cancel_server_session,
      &::zelvo_respond_prepare_upload,
      &::zelvo_respond_file_upload,
      &::zelvo_respond_web_prepare_download,
      &::zelvo_respond_web_file_download,
      &::zelvo_start_discovery,
      &::zelvo_stop_discovery,
      &::zelvo_discovery_announce,
      &::zelvo_discovery_devices,
      &::zelvo_discovery_observe_inbound,
      &::zelvo_discovery_probe,
      &::zelvo_discovery_report_outbound,
      &::zelvo_discovery_scan_staged,
      &::zelvo_discovery_set_answering,
      &::zelvo_generate_security_context,
      &::zelvo_hash_file,
      &::zelvo_send_prepare_upload,
      &::zelvo_send_upload_file,
      &::zelvo_send_cancel,
  };
  return functions;
}

// The table is looked up on each call, so a change made by setEngine applies from the next call
// on.
const EngineFunctions& ZelvoBridge::engine() {
  const auto* functions = currentEngine.load();
  return functions ? *functions : EngineFunctions::library();
}

// Only the pointer is stored: the table must stay alive as long as it is set or in use. Null
// returns to the library's functions.
void ZelvoBridge::setEngine(const EngineFunctions* functions) {
  currentEngine.store(functions);
}

// Takes ownership of the engine's text and frees it through the current table, so that table must
// be the one that produced the text. Null gives an empty array and nothing is freed.
QByteArray ZelvoBridge::takeText(char* text) {
  if (text == nullptr) return {};
  QByteArray copy(text);
  engine().free_string(text);
  return copy;
}

QByteArray ZelvoBridge::startServer(const QByteArray& configJson, EventHandler onEvent) {
  return startInstance(engine().start_server, &Registry::serverTokens, configJson,
                       std::move(onEvent));
}

QByteArray ZelvoBridge::startDiscovery(const QByteArray& configJson, EventHandler onEvent) {
  return startInstance(engine().start_discovery, &Registry::discoveryTokens, configJson,
                       std::move(onEvent));
}

void ZelvoBridge::stopServer(std::int64_t handle) {
  stopInstance(engine().stop_server, &Registry::serverTokens, handle);
}

void ZelvoBridge::stopDiscovery(std::int64_t handle) {
  stopInstance(engine().stop_discovery, &Registry::discoveryTokens, handle);
}

void ZelvoBridge::respondPrepareUpload(std::int64_t handle, const QString& sessionId,
                                       const std::optional<QByteArray>& acceptedIdsJson) {
  CText session(sessionId);
  // An absent list reaches the engine as NULL, which stays distinct from a list that is present
  // but empty, such as "[]".
  CText ids(acceptedIdsJson);
  engine().respond_prepare_upload(handle, session.get(), ids.get());
}

void ZelvoBridge::respondFileUpload(std::int64_t handle, const QString& sessionId,
                                    const QString& fileId, const std::optional<QString>& path) {
  CText session(sessionId);
  CText file(fileId);
  CText target(path);
  engine().respond_file_upload(handle, session.get(), file.get(), target.get());
}

void ZelvoBridge::respondWebPrepareDownload(std::int64_t handle, const QString& sessionId,
                                            bool accept) {
  CText session(sessionId);
  engine().respond_web_prepare_download(handle, session.get(), accept);
}

void ZelvoBridge::respondWebFileDownload(std::int64_t handle, const QString& sessionId,
                                         const QString& fileId, const std::optional<QString>& path,
                                         const std::optional<QString>& textContent) {
  CText session(sessionId);
  CText file(fileId);
  CText source(path);
  CText text(textContent);
  // Path and text are passed on independently, each as NULL when absent. Choosing between them is
  // left to the caller.
  engine().respond_web_file_download(handle, session.get(), file.get(), source.get(), text.get());
}

void ZelvoBridge::cancelServerSession(std::int64_t handle, const QString& sessionId) {
  CText session(sessionId);
  engine().cancel_server_session(handle, session.get());
}

void ZelvoBridge::discoveryObserveInbound(std::int64_t handle, const QByteArray& deviceJson) {
  CText device(deviceJson);
  engine().discovery_observe_inbound(handle, device.get());
}

void ZelvoBridge::discoveryReportOutbound(std::int64_t handle, const QString& fingerprint,
                                          const QString& host, std::int32_t port,
                                          const QString& proto,
                                          const std::optional<QString>& error) {
  CText fp(fingerprint);
  CText h(host);
  CText p(proto);
  CText e(error);
  engine().discovery_report_outbound(handle, fp.get(), h.get(), port, p.get(), e.get());
}

QByteArray ZelvoBridge::discoveryProbe(std::int64_t handle, const QString& host, std::int32_t port,
                                       const QString& proto) {
  CText h(host);
  CText p(proto);
  return takeText(engine().discovery_probe(handle, h.get(), port, p.get()));
}

QByteArray ZelvoBridge::discoveryScanStaged(std::int64_t handle, const QByteArray& requestJson) {
  CText request(requestJson);
  return takeText(engine().discovery_scan_staged(handle, request.get()));
}

QByteArray ZelvoBridge::discoveryDevices(std::int64_t handle) {
  return takeText(engine().discovery_devices(handle));
}

QByteArray ZelvoBridge::hashFile(const QString& path, std::int64_t cancelTokenId) {
  CText p(path);
  // With null for the last two arguments, hashing reports nothing through the registry; the result
  // comes only as the returned text.
  return takeText(engine().hash_file(p.get(), cancelTokenId, nullptr, nullptr));
}

QByteArray ZelvoBridge::sendPrepareUpload(const QByteArray& requestJson,
                                          std::int64_t cancelTokenId) {
  CText request(requestJson);
  return takeText(engine().send_prepare_upload(request.get(), cancelTokenId));
}

// The progress handler is registered for this one call, so no handle is linked to it.
QByteArray ZelvoBridge::sendUploadFile(const QByteArray& requestJson, std::int64_t cancelTokenId,
                                       EventHandler onProgress) {
  const std::int64_t token = registerCallback(std::move(onProgress));
  CText request(requestJson);
  QByteArray result = takeText(engine().send_upload_file(request.get(), cancelTokenId,
                                                         &sharedEventTrampoline, contextOf(token)));
  // Waits for a progress call still running on another thread. Once this function has returned,
  // what onProgress refers to is no longer used by it.
  unregisterCallback(token);
  return result;
}

QByteArray ZelvoBridge::sendCancel(const QByteArray& requestJson) {
  CText request(requestJson);
  return takeText(engine().send_cancel(request.get()));
}

// Counts running servers and discoveries as well as uploads under way, since they all share one
// map.
std::size_t ZelvoBridge::registeredHandlerCount() {
  auto& r = registry();
  std::lock_guard guard(r.lock);
  return r.boxes.size();
}

}  // namespace zelvo
