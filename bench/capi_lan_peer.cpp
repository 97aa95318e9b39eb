// One peer of the application benchmarks (bench/app_window_bench.py), through
// the C interface alone: the other device on the LAN when the real
// application is measured, and the bare engine beside it in the same run.
//
//   capi_lan_peer receive --save-dir DIR [--alias A] [--port P] [--https]
//   capi_lan_peer send --to IP --port P --dir DIR [--alias A] [--https] [--no-hash] [--as-text] [--timeout-ms T]
//   capi_lan_peer offer --to IP --port P --count N [--alias A] [--https] [--timeout-ms T]
//
// receive: a receiving server (checksums on) that accepts every offer and
//   stores each file under DIR by its name, with discovery running (answering
//   announcements, one burst at its start) so that the application lists it.
//   It prints one JSON line per step: {"type":"started","port",...}, then
//   "prepareUpload" (with the texts the offer carries as previews) and
//   "sessionEnd" of each session (times in ms since the
//   epoch, files stored and failed, the process's CPU seconds), and runs until
//   its standard input ends or SIGTERM.
// send: sends every regular file of DIR (sorted by name) in one session as the
//   application does: SHA-256 of each file first (unless --no-hash), one
//   prepare-upload, then one upload per file with a progress callback that
//   reads each event; T is how long the receiver may take to answer (a person
//   deciding, 30 s by default). Prints {"type":"sent",...} with the start, answer and
//   end times, the files sent and failed, and the CPU seconds of the send.
//   --as-text offers each file as a text message, as the application sends a
//   text: a record of type "text" that carries the whole text as its preview.
// offer: one prepare-upload offering N files of 4 KiB that do not exist and
//   prints {"type":"answered","ms":...} with the time until the answer; an
//   accepted session is then cancelled, so the receiver waits for nothing.

#include <zelvo.h>

#include "capi_bench_support.hpp"

#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using bench::take;

std::int64_t epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::mutex print_lock;
void print(const json& line) {
  std::lock_guard lock(print_lock);
  std::cout << line.dump() << std::endl;
}

struct Options {
  std::string mode;
  std::map<std::string, std::string> values;
  bool https = false;
  bool hash = true;
  bool asText = false;
  std::string get(const std::string& key, const std::string& fallback = "") const {
    auto it = values.find(key);
    return it == values.end() ? fallback : it->second;
  }
};

json identity_json() {
  return take(zelvo_generate_security_context());
}

// ---- receive -------------------------------------------------------------------

struct Receiver {
  std::atomic<std::int64_t> handle{-1};
  fs::path dir;
  std::mutex lock;
  std::int64_t stored = 0;
  std::int64_t failed = 0;

  static void callback(const char* text, void* ctx) {
    auto* self = static_cast<Receiver*>(ctx);
    const auto event = json::parse(text, nullptr, false);
    if (!event.is_object()) return;
    const std::string type = event.value("type", "");
    if (type == "prepareUpload") {
      json ids = json::array();
      json texts = json::array();
      for (const auto& [id, file] : event["files"].items()) {
        ids.push_back(id);
        if (file.is_object() && file.contains("preview") && file["preview"].is_string()) {
          texts.push_back(file["preview"]);
        }
      }
      const std::string session = event.value("sessionId", "");
      {
        std::lock_guard guard(self->lock);
        self->stored = self->failed = 0;
      }
      print({{"type", "prepareUpload"}, {"ms", epoch_ms()}, {"files", ids.size()}, {"texts", texts}});
      zelvo_respond_prepare_upload(self->handle, session.c_str(), ids.dump().c_str());
    } else if (type == "fileUpload") {
      const std::string session = event.value("sessionId", "");
      const std::string file_id = event.value("fileId", "");
      const std::string name = event["file"].value("fileName", "file");
      // Names come from the peer: only the last part is used.
      const std::string path = (self->dir / fs::path(name).filename()).string();
      zelvo_respond_file_upload(self->handle, session.c_str(), file_id.c_str(), path.c_str());
    } else if (type == "receiveFileResult") {
      std::lock_guard guard(self->lock);
      (event.value("success", false) ? self->stored : self->failed) += 1;
    } else if (type == "sessionEnd") {
      std::int64_t stored, failed;
      {
        std::lock_guard guard(self->lock);
        stored = self->stored;
        failed = self->failed;
      }
      print({{"type", "sessionEnd"},
             {"ms", epoch_ms()},
             {"reason", event.value("reason", "")},
             {"stored", stored},
             {"failed", failed},
             {"cpuS", process_cpu_seconds()}});
    }
  }
};

void on_discovery_event(const char*, void*) {}

int run_receive(const Options& options) {
  const json identity = identity_json();
  auto* receiver = new Receiver();  // lives as long as the process
  receiver->dir = options.get("save-dir");
  fs::create_directories(receiver->dir);
  json config = {{"port", std::stoi(options.get("port", "53317"))},
                 {"alias", options.get("alias", "Bench Peer")},
                 {"deviceModel", "bench"},
                 {"deviceType", "DESKTOP"},
                 {"fingerprint", identity["fingerprint"]},
                 {"verifyChecksums", true},
                 {"webMode", "disabled"}};
  if (options.https) {
    config["certificate"] = identity["certificate"];
    config["privateKey"] = identity["privateKey"];
  }
  const auto started = take(zelvo_start_server(config.dump().c_str(), &Receiver::callback, receiver));
  if (!started.contains("handle")) {
    print({{"type", "startFailed"}, {"error", started}});
    return 1;
  }
  receiver->handle = started["handle"].get<std::int64_t>();
  const int port = started["port"].get<int>();
  const json discovery_config = {{"alias", options.get("alias", "Bench Peer")},
                                 {"deviceModel", "bench"},
                                 {"deviceType", "DESKTOP"},
                                 {"fingerprint", identity["fingerprint"]},
                                 {"port", port},
                                 {"multicastPort", 53317},
                                 {"protocol", options.https ? "HTTPS" : "HTTP"},
                                 {"download", false},
                                 {"certPem", identity["certificate"]},
                                 {"privateKeyPem", identity["privateKey"]},
                                 {"timeoutMs", 600}};
  const auto discovery =
      take(zelvo_start_discovery(discovery_config.dump().c_str(), &on_discovery_event, nullptr));
  if (discovery.contains("handle")) {
    zelvo_discovery_announce(discovery["handle"].get<std::int64_t>());
  }
  print({{"type", "started"},
         {"port", port},
         {"fingerprint", identity["fingerprint"]},
         {"discovery", discovery.contains("handle")},
         {"cpuS", process_cpu_seconds()}});
  // Until standard input ends (or a signal ends the process).
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "cpu") print({{"type", "cpu"}, {"cpuS", process_cpu_seconds()}});
  }
  if (discovery.contains("handle")) zelvo_stop_discovery(discovery["handle"].get<std::int64_t>());
  zelvo_stop_server(receiver->handle);
  print({{"type", "stopped"}});
  return 0;
}

// ---- send ----------------------------------------------------------------------

json target_of(const Options& options, const json& identity) {
  return {{"privateKey", identity["privateKey"]},
          {"cert", identity["certificate"]},
          {"protocol", options.https ? "HTTPS" : "HTTP"},
          {"ip", options.get("to")},
          {"port", std::stoi(options.get("port"))}};
}

json prepare_of(const json& target, const json& identity, const Options& options, int timeout_ms) {
  const bool https = options.https;
  json prepare = target;
  prepare["timeoutMs"] = timeout_ms;
  prepare["info"] = {{"alias", options.get("alias", "Bench Sender")}, {"version", "2.1"},
                     {"deviceModel", "bench"},  {"deviceType", "DESKTOP"},
                     {"token", identity["fingerprint"]}, {"port", 53317},
                     {"protocol", https ? "HTTPS" : "HTTP"}, {"hasWebInterface", false}};
  return prepare;
}

// Reads each progress event as the application's send pipeline does.
struct Progress {
  std::uint64_t sent = 0;
  static void callback(const char* text, void* ctx) {
    const auto event = json::parse(text, nullptr, false);
    if (!event.is_object() || event.value("type", "") != "uploadProgress") return;
    static_cast<Progress*>(ctx)->sent = event.value("sent", std::uint64_t{0});
  }
};

int run_send(const Options& options) {
  const json identity = identity_json();
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(options.get("dir"))) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  const json target = target_of(options, identity);

  const double cpu_before = process_cpu_seconds();
  const std::int64_t start_ms = epoch_ms();
  json offered = json::object();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string id = "f" + std::to_string(i);
    json record = {{"id", id},
                   {"fileName", files[i].filename().string()},
                   {"size", fs::file_size(files[i])},
                   {"fileType", "application/octet-stream"}};
    if (options.asText) {
      std::ifstream in(files[i], std::ios::binary);
      record["fileType"] = "text";
      record["preview"] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    if (options.hash) {
      const auto hashed = take(zelvo_hash_file(files[i].c_str(), -1, nullptr, nullptr));
      if (hashed.contains("hash")) record["sha256"] = hashed["hash"];
    }
    offered[id] = std::move(record);
  }
  json prepare =
      prepare_of(target, identity, options, std::stoi(options.get("timeout-ms", "30000")));
  prepare["files"] = std::move(offered);
  const auto prepared = take(zelvo_send_prepare_upload(prepare.dump().c_str(), -1));
  const std::int64_t answer_ms = epoch_ms();
  if (!prepared.contains("sessionId")) {
    print({{"type", "sent"}, {"error", prepared}});
    return 1;
  }
  const std::string session = prepared["sessionId"];
  const json tokens = prepared.value("files", json::object());
  std::int64_t ok = 0, failed = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string id = "f" + std::to_string(i);
    if (!tokens.contains(id)) continue;
    json upload = target;
    upload["sessionId"] = session;
    upload["fileId"] = id;
    upload["token"] = tokens[id];
    upload["path"] = files[i].string();
    upload["contentLength"] = fs::file_size(files[i]);
    Progress progress;
    const auto result =
        take(zelvo_send_upload_file(upload.dump().c_str(), -1, &Progress::callback, &progress));
    (result.value("ok", false) ? ok : failed) += 1;
  }
  print({{"type", "sent"},
         {"startMs", start_ms},
         {"answerMs", answer_ms},
         {"endMs", epoch_ms()},
         {"files", files.size()},
         {"ok", ok},
         {"failed", failed},
         {"cpuS", process_cpu_seconds() - cpu_before}});
  return failed == 0 ? 0 : 1;
}

// ---- offer ---------------------------------------------------------------------

int run_offer(const Options& options) {
  const json identity = identity_json();
  const json target = target_of(options, identity);
  const int count = std::stoi(options.get("count", "20000"));
  json offered = json::object();
  for (int i = 0; i < count; ++i) {
    const std::string id = "f" + std::to_string(i);
    char name[48];
    std::snprintf(name, sizeof name, "offered-%05d.bin", i);
    offered[id] = {{"id", id}, {"fileName", name}, {"size", 4096},
                   {"fileType", "application/octet-stream"}};
  }
  json prepare = prepare_of(target, identity, options,
                            std::stoi(options.get("timeout-ms", "30000")));
  prepare["files"] = std::move(offered);
  const std::string text = prepare.dump();
  const std::int64_t start_ms = epoch_ms();
  print({{"type", "offering"}, {"ms", start_ms}, {"files", count}});
  const auto prepared = take(zelvo_send_prepare_upload(text.c_str(), -1));
  const std::int64_t answer_ms = epoch_ms();
  const std::size_t accepted = prepared.value("files", json::object()).size();
  print({{"type", "answered"},
         {"ms", answer_ms - start_ms},
         {"accepted", accepted},
         {"statusCode", prepared.value("statusCode", json())},
         {"error", prepared.value("error", json())}});
  if (prepared.contains("sessionId")) {
    json cancel = target;
    cancel["sessionId"] = prepared["sessionId"];
    take(zelvo_send_cancel(cancel.dump().c_str()));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: capi_lan_peer receive|send|offer [--key value]...\n";
    return 2;
  }
  Options options;
  options.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--https") {
      options.https = true;
    } else if (key == "--no-hash") {
      options.hash = false;
    } else if (key == "--as-text") {
      options.asText = true;
    } else if (key.rfind("--", 0) == 0 && i + 1 < argc) {
      options.values[key.substr(2)] = argv[++i];
    } else {
      std::cerr << "unknown argument " << key << "\n";
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  zelvo_init();
  if (options.mode == "receive") return run_receive(options);
  if (options.mode == "send") return run_send(options);
  if (options.mode == "offer") return run_offer(options);
  std::cerr << "unknown mode " << options.mode << "\n";
  return 2;
}
