// Store to store on loopback: one store sends to another through the whole
// application path (selection built off the GUI thread, hashing when
// checksums are on, the send pipeline, the receive with quick save), beside
// the C interface's own send of the same files to the same receiving store,
// in the same run.
//
//   app_store_send_bench [--size-mib N] [--files N] [--entries N] [--rounds N] [--dir DIR]
//                        [--only TEXT]
//
// Each round runs every kind once; every other round runs them backwards and
// the order turns by one every two rounds. The figures of each round are
// printed with the ratio of the store path to the C-interface send of that
// round, and the medians at the end. Before every
// run the receiver's folder is emptied and dirty pages are synced. While a
// run is under way a 1 ms timer on the GUI thread records the longest time the
// GUI event loop did not turn.
//
// Runs in a network namespace of its own (root or user namespaces): the
// stores' servers listen on every interface.
#include "app_bench_support.hpp"
#include "bench_support.hpp"

#include "settings/app_preferences.h"
#include "platform/key_store.h"
#include "platform/user_defaults.h"
#include "sending/send_records.hpp"
#include "bridge/zelvo_bridge.hpp"
#include "store/zelvo_store.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <string>
#include <vector>

using namespace zelvo;

namespace {

using Clock = std::chrono::steady_clock;

// ---- the GUI thread's stalls ----------------------------------------------------

// The longest single event the GUI thread handled while measuring, and what
// it was: tells a stall of our own code from a thread that was not scheduled.
class TimedApplication final : public QCoreApplication {
 public:
  using QCoreApplication::QCoreApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (!measuring || QThread::currentThread() != thread()) {
      return QCoreApplication::notify(receiver, event);
    }
    QElapsedTimer clock;
    clock.start();
    const int type = event->type();
    const char* name = receiver->metaObject()->className();
    const bool result = QCoreApplication::notify(receiver, event);
    const qint64 took = clock.nsecsElapsed();
    if (took > longest) {
      longest = took;
      longestWhat = std::string(name) + " event " + std::to_string(type);
    }
    return result;
  }
  void begin() {
    longest = 0;
    longestWhat.clear();
    measuring = true;
  }
  std::string end() {
    measuring = false;
    char text[160];
    std::snprintf(text, sizeof text, "%.1f ms (%s)", longest / 1e6, longestWhat.c_str());
    return text;
  }

 private:
  bool measuring = false;
  qint64 longest = 0;
  std::string longestWhat;
};

class StallMeter {
 public:
  StallMeter() {
    timer_.setInterval(1);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      if (measuring_) longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
    clock_.start();
    timer_.start();
  }
  void begin() {
    last_ = clock_.nsecsElapsed();
    longest_ = 0;
    measuring_ = true;
    if (auto* app = dynamic_cast<TimedApplication*>(QCoreApplication::instance())) app->begin();
  }
  double endMs() {
    measuring_ = false;
    if (auto* app = dynamic_cast<TimedApplication*>(QCoreApplication::instance())) {
      longestEvent = app->end();
    }
    return longest_ / 1e6;
  }
  std::string longestEvent;

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
  bool measuring_ = false;
};

using bench::waitUntil;

// ---- stores ---------------------------------------------------------------------

struct BenchStore {
  QTemporaryDir dir;
  std::unique_ptr<ZelvoStore> store;
  QString saveDir;

  BenchStore(const QString& alias, int port, bool https, bool checksums) {
    auto defaults = std::make_shared<platform::UserDefaults>(dir.filePath("settings.cbor"));
    // No Secret Service: the key stays in an owner-only file of the bench's own.
    auto prefs = std::make_shared<AppPreferences>(
        defaults, std::make_shared<platform::KeyFile>(dir.filePath("device-key.pem")), nullptr);
    saveDir = dir.filePath("received");
    AppSettings settings = prefs->loadSettings();
    settings.alias = alias;
    settings.port = port;
    settings.saveDirectoryPath = saveDir;
    settings.quickSave = QuickSaveMode::on;
    settings.useHttps = https;
    settings.verifyChecksums = checksums;
    settings.sendMode = SendMode::multiple;
    prefs->saveSettings(settings);
    ZelvoStoreEnvironment environment;
    environment.preferences = prefs;
    environment.localAddresses = [] { return QStringList{}; };
    environment.discoveryWhitelist = QStringList{QStringLiteral("127.0.0.1")};
    environment.followSystemColorScheme = false;
    store = std::make_unique<ZelvoStore>(std::move(environment));
    waitUntil([this] { return store->serverRunning() && store->serverHandle() > 0; });
  }
  ~BenchStore() { store->shutdown(); }

  PeerDevice asPeer() const {
    PeerDevice peer;
    peer.alias = store->settings().alias;
    peer.fingerprint = store->ownFingerprint();
    peer.verified = store->settings().useHttps;
    peer.channels = {{"127.0.0.1", store->boundPort(),
                      peer.verified ? ProtocolMode::https : ProtocolMode::http, "untested"}};
    return peer;
  }
  bool ended() const {
    const auto& t = store->activeTransfer();
    return t && t->endTimeMs.has_value();
  }
  void emptyFolder() {
    QDir(saveDir).removeRecursively();
    QDir().mkpath(saveDir);
    ::sync();
  }
};

struct Run {
  double seconds = 0;
  double stallMs = 0;
  std::string longestEvent;
  bool ok = false;
};

// The application's path: selection, (hashing,) send pipeline, receive.
Run storeSend(StallMeter& meter, BenchStore& sender, BenchStore& receiver,
              const QList<QUrl>& urls, int items) {
  receiver.emptyFolder();
  sender.store->clearSelection();
  receiver.store->dismissActiveTransfer();
  sender.store->dismissActiveTransfer();
  Run run;
  meter.begin();
  const auto start = Clock::now();
  sender.store->addUrlsToSelection(urls);
  waitUntil([&] { return sender.store->selectedItems().size() == items; });
  sender.store->sendToDevice(receiver.asPeer(), std::nullopt);
  waitUntil([&] { return sender.ended(); });
  // A send that failed never reaches the receiver.
  if (sender.store->activeTransfer()->status == SessionStatus::finished) {
    waitUntil([&] { return receiver.ended(); }, 60000);
  } else {
    std::fprintf(stderr, "store send failed: %s\n",
                 sender.store->activeTransfer()->errorMessage.value_or("").toUtf8().constData());
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.stallMs = meter.endMs();
  run.longestEvent = meter.longestEvent;
  run.ok = sender.store->activeTransfer()->status == SessionStatus::finished &&
           receiver.store->activeTransfer()->status == SessionStatus::finished;
  return run;
}

// The C interface's own send of the same items to the same receiving store:
// prepare-upload, then each upload with a progress callback that reads the
// event as the application does. Hashes first when `hash` is set.
Run capiSend(StallMeter& meter, BenchStore& receiver, const SecurityContext& identity,
             const QList<SelectedSendItem>& items, bool hash) {
  receiver.emptyFolder();
  receiver.store->dismissActiveTransfer();
  const auto peer = receiver.asPeer();
  const auto target = *transfer::targetOf(peer);
  Run run;
  meter.begin();
  const auto start = Clock::now();
  auto work = std::async(std::launch::async, [&] {
    const auto& engine = ZelvoBridge::engine();
    QJsonObject records;
    for (const auto& item : items) {
      std::optional<QString> sha;
      if (hash && item.filePath) sha = transfer::hashOf(ZelvoBridge::hashFile(*item.filePath, -1));
      records.insert(item.id, ZelvoStore::buildWireFileDto(item, sha));
    }
    const auto files = nlohmann::json::parse(
        QJsonDocument(records).toJson(QJsonDocument::Compact).toStdString());
    AppSettings settings;
    settings.alias = "Bench Sender";
    const auto info = transfer::ownInfoRecord(settings, identity.fingerprint, "bench", false);
    const auto prepared = transfer::readPrepareResult(
        ZelvoBridge::takeText(engine.send_prepare_upload(
            transfer::prepareUploadRequest(identity, target, info, files, std::nullopt).constData(),
            -1)),
        false);
    if (prepared.kind != transfer::PrepareOutcome::Kind::accepted) {
      std::fprintf(stderr, "C-interface prepare-upload failed: %s\n",
                   prepared.error.toUtf8().constData());
      return false;
    }
    struct Progress {
      std::mutex mutex;
      std::map<QString, qint64> sent;
    } progress;
    const auto callback = [](const char* json, void* ctx) {
      auto* state = static_cast<Progress*>(ctx);
      if (const auto event = transfer::readUploadProgress(QByteArray(json))) {
        std::lock_guard lock(state->mutex);
        state->sent[event->fileId] = event->sent;
      }
    };
    for (const auto& item : items) {
      const auto result = transfer::readUploadResult(ZelvoBridge::takeText(engine.send_upload_file(
          transfer::uploadRequest(identity, target, prepared.sessionId, item,
                                  prepared.tokens.value(item.id))
              .constData(),
          -1, callback, &progress)));
      if (!result.ok) return false;
    }
    return true;
  });
  waitUntil([&] { return work.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  const bool sent = work.get();
  if (sent) waitUntil([&] { return receiver.ended(); }, 60000);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.stallMs = meter.endMs();
  run.longestEvent = meter.longestEvent;
  run.ok = sent && receiver.store->activeTransfer()->status == SessionStatus::finished;
  return run;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t sizeMib = 1024;
  int fileCount = 2000;
  int entries = 10000;
  int rounds = 3;
  std::string dirArgument;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--size-mib") sizeMib = std::stoul(argv[i + 1]);
    if (key == "--files") fileCount = std::stoi(argv[i + 1]);
    if (key == "--entries") entries = std::stoi(argv[i + 1]);
    if (key == "--rounds") rounds = std::stoi(argv[i + 1]);
    if (key == "--dir") dirArgument = argv[i + 1];
    if (key == "--only") only = argv[i + 1];
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!bench::enter_private_network()) {
    std::cerr << "needs a network namespace of its own (root or user namespaces)\n";
    return 1;
  }
  QTemporaryDir scratch(dirArgument.empty() ? QDir::tempPath() + "/zelvo-store-bench-XXXXXX"
                                            : QString::fromStdString(dirArgument) +
                                                  "/zelvo-store-bench-XXXXXX");
  for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    const QString path = scratch.filePath(name);
    QDir().mkpath(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv(name, path.toLocal8Bit());
  }
  TimedApplication app(argc, argv);
  StallMeter meter;

  // Sources: one large file; a folder of small files; a folder of many entries.
  const QString big = scratch.filePath("source/large.bin");
  QDir().mkpath(scratch.filePath("source/many"));
  bench::write_source(big.toStdString(), sizeMib << 20);
  const auto writeSmall = [](const QString& path, int size, int seed) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2654435761u * static_cast<quint32>(seed + 1);
    for (auto& c : bytes) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      c = static_cast<char>(state);
    }
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
  };
  for (int i = 0; i < fileCount; ++i) {
    writeSmall(scratch.filePath(QString("source/many/f%1.bin").arg(i)), 4096, i);
  }
  const QString wide = scratch.filePath("source/wide");
  for (int i = 0; i < entries; ++i) {
    writeSmall(scratch.filePath(QString("source/wide/d%1/e%2.txt").arg(i / 100).arg(i)), 16, i);
  }
  ::sync();

  std::fprintf(stderr, "sources written\n");
  BenchStore sender("Bench Sender", 42000, false, false);
  BenchStore senderHashing("Bench Sender (checksums)", 42001, false, true);
  BenchStore httpReceiver("HTTP Receiver", 42010, false, false);
  BenchStore httpsReceiver("HTTPS Receiver", 42011, true, false);
  BenchStore checkingReceiver("Checking Receiver", 42012, false, true);
  const SecurityContext identity = [] {
    const auto json = nlohmann::json::parse(
        ZelvoBridge::takeText(ZelvoBridge::engine().generate_security_context()).toStdString());
    return SecurityContext{QString::fromStdString(json["privateKey"]),
                           QString::fromStdString(json["publicKey"]),
                           QString::fromStdString(json["certificate"]),
                           QString::fromStdString(json["fingerprint"])};
  }();

  // The items the C interface sends: what the selection makes of the same URLs.
  const auto itemsOf = [&](const QString& path) {
    sender.store->clearSelection();
    sender.store->addUrlsToSelection(QList<QUrl>{QUrl::fromLocalFile(path)});
    waitUntil([&] { return !sender.store->selectedItems().isEmpty(); });
    if (QFileInfo(path).isDir()) {
      waitUntil([&] { return sender.store->selectedItems().size() == fileCount; });
    }
    auto items = sender.store->selectedItems();
    sender.store->clearSelection();
    return items;
  };
  std::fprintf(stderr, "stores running\n");
  const auto bigItems = itemsOf(big);
  const auto manyItems = itemsOf(scratch.filePath("source/many"));
  const QList<QUrl> bigUrls{QUrl::fromLocalFile(big)};
  const QList<QUrl> manyUrls{QUrl::fromLocalFile(scratch.filePath("source/many"))};

  struct Kind {
    std::string name;
    std::function<Run()> run;
  };
  std::vector<Kind> kinds{
      {"store HTTP", [&] { return storeSend(meter, sender, httpReceiver, bigUrls, 1); }},
      {"capi HTTP", [&] { return capiSend(meter, httpReceiver, identity, bigItems, false); }},
      {"store HTTPS", [&] { return storeSend(meter, sender, httpsReceiver, bigUrls, 1); }},
      {"capi HTTPS", [&] { return capiSend(meter, httpsReceiver, identity, bigItems, false); }},
      {"store HTTP checksums",
       [&] { return storeSend(meter, senderHashing, checkingReceiver, bigUrls, 1); }},
      {"capi HTTP checksums",
       [&] { return capiSend(meter, checkingReceiver, identity, bigItems, true); }},
      {"store many files",
       [&] { return storeSend(meter, sender, httpReceiver, manyUrls, fileCount); }},
      {"capi many files", [&] { return capiSend(meter, httpReceiver, identity, manyItems, false); }},
  };

  // --only TEXT keeps the kinds whose name holds TEXT (for profiling one path).
  if (!only.empty()) {
    std::erase_if(kinds, [&](const Kind& kind) { return kind.name.find(only) == std::string::npos; });
  }
  std::printf("Store-to-store send on loopback, %zu MiB file, %d files of 4 KiB, %d rounds.\n",
              sizeMib, fileCount, rounds);
  std::printf("Figures from a machine shared with other work: compare within a round.\n\n");
  std::map<std::string, std::vector<double>> seconds;
  std::map<std::string, double> worstStall;
  std::map<std::string, std::vector<double>> ratios;
  for (int round = 0; round < rounds; ++round) {
    std::map<std::string, Run> runs;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      // Every other round runs the kinds backwards, so that each store run and
      // its C-interface pair come first equally often: the first run after
      // another receiver's writes pays for taking back the page cache.
      std::size_t index = (k + round / 2) % kinds.size();
      if (round % 2 == 1) index = kinds.size() - 1 - index;
      const auto& kind = kinds[index];
      std::fprintf(stderr, "  run %s\n", kind.name.c_str());
      runs[kind.name] = kind.run();
    }
    std::printf("round %d\n", round + 1);
    for (const auto& kind : kinds) {
      const Run& r = runs[kind.name];
      seconds[kind.name].push_back(r.seconds);
      worstStall[kind.name] = std::max(worstStall[kind.name], r.stallMs);
      const bool many = kind.name.find("many") != std::string::npos;
      if (many) {
        std::printf("  %-22s %8.3f s  %9.0f files/s  longest GUI stall %6.1f ms%s\n",
                    kind.name.c_str(), r.seconds, fileCount / r.seconds, r.stallMs,
                    r.ok ? "" : "  FAILED");
      } else {
        std::printf("  %-22s %8.3f s  %9.1f MiB/s    longest GUI stall %6.1f ms%s\n",
                    kind.name.c_str(), r.seconds, sizeMib / r.seconds, r.stallMs,
                    r.ok ? "" : "  FAILED");
      }
      std::printf("  %-22s longest single GUI event %s\n", "", r.longestEvent.c_str());
    }
    for (const char* pair : {"HTTP", "HTTPS", "HTTP checksums", "many files"}) {
      const double ratio = runs[std::string("capi ") + pair].seconds / runs[std::string("store ") + pair].seconds;
      ratios[pair].push_back(ratio);
      std::printf("  store / capi speed, %-15s %.3f\n", pair, ratio);
    }
  }

  // Where the time of a send with checksums goes: the hash before the send.
  const auto hashStart = Clock::now();
  const auto hash = transfer::hashOf(ZelvoBridge::hashFile(big, -1));
  const double hashSeconds = std::chrono::duration<double>(Clock::now() - hashStart).count();

  // A selection of a folder with many entries, built off the GUI thread.
  sender.store->clearSelection();
  meter.begin();
  const auto selectStart = Clock::now();
  sender.store->addUrlsToSelection(QList<QUrl>{QUrl::fromLocalFile(wide)});
  waitUntil([&] { return sender.store->selectedItems().size() == entries; });
  const double selectSeconds = std::chrono::duration<double>(Clock::now() - selectStart).count();
  const double selectStall = meter.endMs();
  sender.store->clearSelection();

  std::printf("\nmedians\n");
  for (const auto& kind : kinds) {
    std::printf("  %-22s %8.3f s  longest GUI stall over all rounds %6.1f ms\n", kind.name.c_str(),
                median(seconds[kind.name]), worstStall[kind.name]);
  }
  for (const auto& [pair, values] : ratios) {
    std::printf("  store / capi speed, %-15s median %.3f\n", pair.c_str(), median(values));
  }
  std::printf("  SHA-256 of the %zu MiB file alone: %.3f s (%.1f MiB/s)%s\n", sizeMib, hashSeconds,
              sizeMib / hashSeconds, hash ? "" : "  FAILED");
  std::printf("  selection of a folder of %d entries: %.3f s, longest GUI stall %.1f ms\n", entries,
              selectSeconds, selectStall);
  return 0;
}
