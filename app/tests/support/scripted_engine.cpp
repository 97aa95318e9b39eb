#include "scripted_engine.hpp"

#include <QJsonDocument>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace zelvo::testing {

namespace {

ScriptedEngine* current = nullptr;

char* handOut(const std::string& text) {
  char* copy = strdup(text.c_str());
  current->outstanding.insert(copy);
  return copy;
}

void record(const std::string& call) {
  current->callLog.push_back(call);
  current->changed.notify_all();
}

void answer(ScriptedAnswer given) {
  std::lock_guard lock(current->mutex);
  current->answerLog.push_back(std::move(given));
  current->changed.notify_all();
}

std::optional<std::string> textOrNone(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

void fakeInit() noexcept {}

void fakeFree(char* text) noexcept {
  std::lock_guard lock(current->mutex);
  if (current->outstanding.erase(text) == 1) free(text);
}

char* fakeStartServer(const char* config, zelvo_event_callback callback, void* ctx) noexcept {
  std::unique_lock lock(current->mutex);
  current->changed.wait(lock, [] { return !current->holdStarts; });
  const QJsonObject object = QJsonDocument::fromJson(config).object();
  current->serverConfigs.push_back(object);
  if (!current->serverResult.empty()) {
    record("start_server failed");
    return handOut(current->serverResult);
  }
  const std::int64_t handle = current->nextHandle++;
  current->callbacks[handle] = {callback, ctx};
  current->runningServers.insert(handle);
  current->lastServerHandle = handle;
  record("start_server " + std::to_string(handle));
  return handOut("{\"handle\":" + std::to_string(handle) + ",\"ips\":[],\"port\":" +
                 std::to_string(object.value("port").toInt()) + "}");
}

char* fakeStartDiscovery(const char* config, zelvo_event_callback callback, void* ctx) noexcept {
  std::lock_guard lock(current->mutex);
  current->discoveryConfigs.push_back(QJsonDocument::fromJson(config).object());
  const std::int64_t handle = current->nextHandle++;
  current->callbacks[handle] = {callback, ctx};
  current->runningDiscoveries.insert(handle);
  record("start_discovery " + std::to_string(handle));
  return handOut("{\"handle\":" + std::to_string(handle) + "}");
}

void fakeStopServer(std::int64_t handle) noexcept {
  std::lock_guard lock(current->mutex);
  current->runningServers.erase(handle);
  record("stop_server " + std::to_string(handle));
}

void fakeStopDiscovery(std::int64_t handle) noexcept {
  std::lock_guard lock(current->mutex);
  current->runningDiscoveries.erase(handle);
  record("stop_discovery " + std::to_string(handle));
}

void fakeAnnounce(std::int64_t handle) noexcept {
  std::lock_guard lock(current->mutex);
  record("announce " + std::to_string(handle));
}

void fakeAnswering(std::int64_t handle, bool on) noexcept {
  std::lock_guard lock(current->mutex);
  record("set_answering " + std::to_string(handle) + (on ? " on" : " off"));
}

char* fakeDevices(std::int64_t) noexcept {
  std::lock_guard lock(current->mutex);
  ++current->deviceReads;
  return handOut(current->devices);
}

char* fakeScan(std::int64_t handle, const char*) noexcept {
  std::unique_lock lock(current->mutex);
  record("scan " + std::to_string(handle));
  current->changed.wait(lock, [] { return !current->holdScans; });
  return handOut("null");
}

char* fakeProbe(std::int64_t, const char* host, std::int32_t port, const char* protocol) noexcept {
  std::lock_guard lock(current->mutex);
  current->probeLog.push_back(ScriptedProbe{host, port, protocol});
  current->changed.notify_all();
  auto found = current->probeAnswers.find(protocol);
  return handOut(found == current->probeAnswers.end() ? std::string("{\"fingerprint\":\"X\"}")
                                                      : found->second);
}

void fakeCancelToken(std::int64_t id) noexcept {
  std::lock_guard lock(current->mutex);
  record("cancel_token " + std::to_string(id));
}

void fakeFreeToken(std::int64_t id) noexcept {
  std::lock_guard lock(current->mutex);
  record("free_cancel_token " + std::to_string(id));
}

std::int64_t fakeCreateToken() noexcept {
  std::lock_guard lock(current->mutex);
  const std::int64_t token = current->nextHandle++;
  record("create_cancel_token " + std::to_string(token));
  return token;
}

char* fakeIdentity() noexcept {
  std::lock_guard lock(current->mutex);
  return handOut(
      R"({"privateKey":"-----BEGIN PRIVATE KEY-----\nSCRIPTED\n-----END PRIVATE KEY-----\n",)"
      R"("publicKey":"PUB","certificate":"CERT","fingerprint":"OWNFINGERPRINT"})");
}

void fakeRespondPrepareUpload(std::int64_t handle, const char* sessionId,
                              const char* acceptedIds) noexcept {
  answer({"prepare_upload", handle, sessionId, {}, textOrNone(acceptedIds)});
}

void fakeRespondFileUpload(std::int64_t handle, const char* sessionId, const char* fileId,
                           const char* path) noexcept {
  answer({"file_upload", handle, sessionId, fileId, textOrNone(path)});
}

void fakeRespondWebPrepareDownload(std::int64_t handle, const char* sessionId, bool accept) noexcept {
  answer({"web_prepare_download", handle, sessionId, {}, accept ? "true" : "false"});
}

void fakeRespondWebFileDownload(std::int64_t handle, const char* sessionId, const char* fileId,
                                const char* path, const char* text) noexcept {
  answer({"web_file_download", handle, sessionId, fileId,
          path ? textOrNone(path) : textOrNone(text)});
}

void fakeCancelSession(std::int64_t handle, const char* sessionId) noexcept {
  std::lock_guard lock(current->mutex);
  record("cancel_server_session " + std::to_string(handle) + " " + sessionId);
}

void fakeObserveInbound(std::int64_t handle, const char*) noexcept {
  std::lock_guard lock(current->mutex);
  record("observe_inbound " + std::to_string(handle));
}

char* fakeHash(const char*, std::int64_t, zelvo_event_callback, void*) noexcept {
  std::lock_guard lock(current->mutex);
  record("hash_file");
  return handOut(R"({"hash":"0000000000000000000000000000000000000000000000000000000000000000"})");
}

char* fakePrepareUpload(const char* request, std::int64_t) noexcept {
  std::lock_guard lock(current->mutex);
  record("send_prepare_upload");
  current->prepareUploadRequests.emplace_back(request ? request : "");
  return handOut(current->prepareUploadResult);
}

char* fakeUploadFile(const char*, std::int64_t, zelvo_event_callback, void*) noexcept {
  std::unique_lock lock(current->mutex);
  record("send_upload_file");
  current->changed.wait(lock, [] { return !current->holdUploads; });
  return handOut(current->uploadResult);
}

void fakeReportOutbound(std::int64_t handle, const char*, const char*, std::int32_t, const char*,
                        const char*) noexcept {
  std::lock_guard lock(current->mutex);
  record("report_outbound " + std::to_string(handle));
}

char* fakeSendCancel(const char*) noexcept {
  std::lock_guard lock(current->mutex);
  record("send_cancel");
  return handOut("{}");
}

}  // namespace

ScriptedEngine::ScriptedEngine() {
  current = this;
  functions_ = EngineFunctions::library();
  functions_.init = &fakeInit;
  functions_.free_string = &fakeFree;
  functions_.start_server = &fakeStartServer;
  functions_.start_discovery = &fakeStartDiscovery;
  functions_.stop_server = &fakeStopServer;
  functions_.stop_discovery = &fakeStopDiscovery;
  functions_.discovery_announce = &fakeAnnounce;
  functions_.discovery_set_answering = &fakeAnswering;
  functions_.discovery_devices = &fakeDevices;
  functions_.discovery_scan_staged = &fakeScan;
  functions_.discovery_probe = &fakeProbe;
  functions_.discovery_observe_inbound = &fakeObserveInbound;
  functions_.create_cancel_token = &fakeCreateToken;
  functions_.cancel_token = &fakeCancelToken;
  functions_.free_cancel_token = &fakeFreeToken;
  functions_.generate_security_context = &fakeIdentity;
  functions_.respond_prepare_upload = &fakeRespondPrepareUpload;
  functions_.respond_file_upload = &fakeRespondFileUpload;
  functions_.respond_web_prepare_download = &fakeRespondWebPrepareDownload;
  functions_.respond_web_file_download = &fakeRespondWebFileDownload;
  functions_.cancel_server_session = &fakeCancelSession;
  functions_.hash_file = &fakeHash;
  functions_.send_prepare_upload = &fakePrepareUpload;
  functions_.send_upload_file = &fakeUploadFile;
  functions_.send_cancel = &fakeSendCancel;
  functions_.discovery_report_outbound = &fakeReportOutbound;
}

ScriptedEngine::~ScriptedEngine() {
  if (current == this) current = nullptr;
}

void ScriptedEngine::fire(std::int64_t handle, const std::string& json) {
  std::pair<zelvo_event_callback, void*> target;
  {
    std::lock_guard lock(mutex);
    auto found = callbacks.find(handle);
    if (found == callbacks.end()) return;
    target = found->second;
  }
  target.first(json.c_str(), target.second);
}

std::int64_t ScriptedEngine::lastServer() {
  std::lock_guard lock(mutex);
  return lastServerHandle;
}

std::vector<std::string> ScriptedEngine::calls() {
  std::lock_guard lock(mutex);
  return callLog;
}

std::vector<ScriptedProbe> ScriptedEngine::probes() {
  std::lock_guard lock(mutex);
  return probeLog;
}

std::vector<ScriptedAnswer> ScriptedEngine::answers() {
  std::lock_guard lock(mutex);
  return answerLog;
}

bool ScriptedEngine::waitForAnswers(std::size_t count) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, std::chrono::seconds(30),
                          [&] { return answerLog.size() >= count; });
}

}  // namespace zelvo::testing
