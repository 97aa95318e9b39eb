#pragma once
// A scripted engine: every C function of libzelvo the store calls, answered
// from a script the test controls, with every call recorded. It reaches the
// orders, generations and races a real engine cannot be made to hit on
// demand, and lets view tests run the real store without a network.
//
// One engine is current at a time (the C functions carry no context of their
// own); make it current for as long as a store uses its table.

#include "bridge/zelvo_bridge.hpp"

#include <QJsonObject>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelvo::testing {

struct ScriptedProbe {
  std::string host;
  int port = 0;
  std::string protocol;
  bool operator==(const ScriptedProbe&) const = default;
};

// An answer the engine's server was given.
struct ScriptedAnswer {
  std::string kind;  // "prepare_upload", "file_upload", "web_prepare_download", "web_file_download"
  std::int64_t handle = 0;
  std::string sessionId;
  std::string fileId;
  std::optional<std::string> value;  // accepted ids, path, "true"/"false"
  bool operator==(const ScriptedAnswer&) const = default;
};

class ScriptedEngine {
 public:
  ScriptedEngine();
  ~ScriptedEngine();
  ScriptedEngine(const ScriptedEngine&) = delete;
  ScriptedEngine& operator=(const ScriptedEngine&) = delete;

  // The function table (libzelvo's where the script answers nothing).
  const EngineFunctions& functions() const { return functions_; }

  // Raises an event of the instance `handle` (a server or discovery) on the
  // calling thread, as the engine does from its own threads.
  void fire(std::int64_t handle, const std::string& json);
  // The handle of the server started last (0 before any).
  std::int64_t lastServer();

  std::vector<std::string> calls();
  std::vector<ScriptedProbe> probes();
  std::vector<ScriptedAnswer> answers();
  // Waits (bounded, against hanging) until `count` answers were given.
  bool waitForAnswers(std::size_t count);

  // Everything below is the script; take `mutex` to read or change it while
  // a store runs.
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t nextHandle = 1;
  std::vector<std::string> callLog;  // "start_server 1", "stop_discovery 2", ...
  std::map<std::int64_t, std::pair<zelvo_event_callback, void*>> callbacks;
  std::vector<QJsonObject> serverConfigs;
  std::vector<QJsonObject> discoveryConfigs;
  std::set<std::int64_t> runningServers;
  std::set<std::int64_t> runningDiscoveries;
  std::set<char*> outstanding;  // texts handed out and not yet released
  std::string serverResult;     // empty: {"handle":N,"port":<config port>}
  std::string devices = "[]";
  std::map<std::string, std::string> probeAnswers;  // by protocol
  std::vector<ScriptedProbe> probeLog;
  // The request records of every prepare-upload, as JSON texts.
  std::vector<std::string> prepareUploadRequests;
  std::vector<ScriptedAnswer> answerLog;
  int deviceReads = 0;
  // What sends get: no peer answers unless a test says otherwise, so nothing
  // a store does over this engine reaches a network.
  std::string prepareUploadResult = R"({"error":"No peer in the scripted engine"})";
  std::string uploadResult = "{}";
  // While set, server starts wait (to hold a restart in the middle).
  bool holdStarts = false;
  // While set, uploads wait once they are recorded (to hold a send in the
  // middle).
  bool holdUploads = false;
  // While set, staged scans wait once they are recorded (a scan that lasts);
  // notify `changed` after clearing it.
  bool holdScans = false;
  std::int64_t lastServerHandle = 0;

 private:
  EngineFunctions functions_{};
};

}  // namespace zelvo::testing
