#include "network/network_services.hpp"

#include "files/file_helper.h"
#include "identity/identity_in_use.hpp"
#include "receiving/incoming_records.hpp"
#include "model/lenient_json.hpp"
#include "network/network_state.hpp"
#include "receiving/receive_targets.hpp"
#include "sending/send_records.hpp"
#include "store/store_context.hpp"
#include "bridge/zelvo_bridge.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <nlohmann/json.hpp>

namespace zelvo {

namespace {

Q_LOGGING_CATEGORY(lcNetwork, "zelvo.network")

QByteArray compactJson(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString protocolText(bool https) {
  return https ? QStringLiteral("HTTPS") : QStringLiteral("HTTP");
}

QString webModeText(WebShareMode mode) {
  switch (mode) {
    case WebShareMode::download:
      return QStringLiteral("download");
    case WebShareMode::upload:
      return QStringLiteral("upload");
    case WebShareMode::off:
      break;
  }
  return QStringLiteral("disabled");
}

// Lenient readers of the engine's results: anything unreadable takes the
// fallback.
}  // namespace

// What a restart works on: copies taken on the GUI thread when it starts, so
// the lane's job touches no state of the GUI thread.
struct NetworkServices::Request {
  AppSettings settings;
  SecurityContext identity;
  WebShareMode webShareMode = WebShareMode::off;
  QString webSharePin;
  QList<SelectedSendItem> selectedItems;
  std::uint64_t generation = 0;
  bool announceAfterStart = false;
  std::optional<QStringList> discoveryWhitelist;
  std::function<QStringList()> localAddresses;
  std::shared_ptr<Started> started;
  std::shared_ptr<ReceiveTargets> receiveTargets;
  std::shared_ptr<ReceiverLink<NetworkServices>> link;
};

struct NetworkServices::Outcome {
  std::uint64_t generation = 0;
  bool started = false;
  std::int64_t serverHandle = -1;
  std::int64_t discoveryHandle = -1;
  int boundPort = 0;
  std::optional<QString> error;
  QStringList addresses;
  bool announceAfterStart = false;
};

NetworkServices::NetworkServices(StoreContext& context, NetworkState& state,
                                 IdentityInUse& identity, NetworkInputs inputs,
                                 NetworkEventSinks sinks, QObject* parent)
    : QObject(parent),
      context_(context),
      state_(state),
      identity_(identity),
      inputs_(std::move(inputs)),
      sinks_(std::move(sinks)),
      link_(std::make_shared<ReceiverLink<NetworkServices>>(this)),
      started_(std::make_shared<Started>()) {
  state_.setServices(this);
  connect(&identity_, &IdentityInUse::adopted, this,
          [this] { state_.setFingerprintShort(identity_.context().fingerprint.left(8)); });
  connect(&identity_, &IdentityInUse::restartWanted, this, [this] { restart(true); });
}

NetworkServices::~NetworkServices() { link_->detach(); }

void NetworkServices::restart(bool announceAfterStart) {
  if (stopped_) return;
  // Before the identity is known there is nothing to start; its arrival
  // starts the services.
  if (!identity_.known()) return;
  ++generation_;
  // The previous state stays on show until the completion replaces it.
  serverHandle_ = -1;
  discoveryHandle_ = -1;
  if (running_) {
    pending_ = true;
    pendingAnnounce_ = pendingAnnounce_ || announceAfterStart;
    return;
  }
  launch(announceAfterStart);
}

void NetworkServices::startWebShare(WebShareMode mode, const QString& pin) {
  state_.setWebShare(mode, pin);
  restart(true);
}

void NetworkServices::launch(bool announceAfterStart) {
  // A newer identity than the one in use starts with this restart.
  identity_.adopt();
  Request request;
  request.settings = inputs_.settings ? inputs_.settings() : AppSettings{};
  request.identity = identity_.context();
  request.webShareMode = state_.webShareMode();
  request.webSharePin = state_.webSharePin();
  // Taken now, not when the restart was asked for: a restart folded behind
  // a running one serves the selection as it is when it starts.
  if (request.webShareMode == WebShareMode::download && inputs_.selectedItems) {
    request.selectedItems = inputs_.selectedItems();
  }
  request.generation = generation_;
  request.announceAfterStart = announceAfterStart;
  request.discoveryWhitelist = context_.environment().discoveryWhitelist;
  request.localAddresses = context_.environment().localAddresses;
  request.started = started_;
  request.receiveTargets = inputs_.receiveTargets;
  request.link = link_;

  running_ = true;
  ++restartsRun_;
  // One line per restart: what a burst of changes cost can be read from it.
  qCInfo(lcNetwork) << "the network services start" << "(restart" << restartsRun_ << ")";
  context_.lanes().run(
      WorkLanes::Lane::Network, this, [request = std::move(request)] { return run(request); },
      [this](const Outcome& outcome) { complete(outcome); });
}

void NetworkServices::stop() {
  stopped_ = true;
  pending_ = false;
  ++generation_;
  serverHandle_ = -1;
  discoveryHandle_ = -1;
  // The record holds every instance the lane started, in use or not yet;
  // taking them here also stops a restart still under way from keeping what
  // it starts.
  Instance discovery;
  Instance server;
  {
    std::lock_guard lock(started_->mutex);
    started_->closed = true;
    discovery = std::exchange(started_->discovery, Instance{});
    server = std::exchange(started_->server, Instance{});
  }
  stopInstance(discovery, true);
  stopInstance(server, false);
}

void NetworkServices::stopInstance(Instance instance, bool isDiscovery) {
  if (instance.handle <= 0) return;
  if (isDiscovery) {
    ZelvoBridge::stopDiscovery(instance.handle);
  } else {
    ZelvoBridge::stopServer(instance.handle);
  }
  if (instance.live) instance.live->store(false);
}

QByteArray NetworkServices::serverConfigJson(const Request& request) {
  const AppSettings& settings = request.settings;
  QJsonObject config{
      {QStringLiteral("port"), settings.port},
      {QStringLiteral("alias"), settings.alias},
      {QStringLiteral("deviceModel"), FileHelper::deviceModelIdentifier()},
      {QStringLiteral("deviceType"), QStringLiteral("DESKTOP")},
      {QStringLiteral("fingerprint"), request.identity.fingerprint},
      {QStringLiteral("verifyChecksums"), settings.verifyChecksums},
      {QStringLiteral("webMode"), webModeText(request.webShareMode)},
      // What a receive cut short by the end of an earlier run left there goes.
      {QStringLiteral("saveDirectory"), FileHelper::saveFolder(settings.saveDirectoryPath)},
  };
  if (settings.useHttps) {
    config.insert(QStringLiteral("privateKey"), request.identity.privateKey);
    config.insert(QStringLiteral("certificate"), request.identity.certificate);
  }
  if (!settings.receivePin.isEmpty()) config.insert(QStringLiteral("pin"), settings.receivePin);
  if (request.webShareMode == WebShareMode::download) {
    QJsonObject files;
    for (const auto& item : request.selectedItems) {
      files.insert(item.id, transfer::wireFileRecord(item, std::nullopt));
    }
    config.insert(QStringLiteral("webFiles"), files);
    const QString pin = request.webSharePin.trimmed();
    if (!pin.isEmpty()) config.insert(QStringLiteral("webPin"), pin);
  }
  return compactJson(config);
}

QByteArray NetworkServices::discoveryConfigJson(const Request& request, int boundPort) {
  const AppSettings& settings = request.settings;
  QJsonObject config{
      {QStringLiteral("alias"), settings.alias},
      {QStringLiteral("deviceModel"), FileHelper::deviceModelIdentifier()},
      {QStringLiteral("deviceType"), QStringLiteral("DESKTOP")},
      {QStringLiteral("fingerprint"), request.identity.fingerprint},
      {QStringLiteral("port"), boundPort},
      {QStringLiteral("multicastPort"), 53317},
      {QStringLiteral("protocol"), protocolText(settings.useHttps)},
      {QStringLiteral("download"), request.webShareMode == WebShareMode::download},
      {QStringLiteral("certPem"), request.identity.certificate},
      {QStringLiteral("privateKeyPem"), request.identity.privateKey},
      {QStringLiteral("multicastGroup"), settings.multicastGroup},
      {QStringLiteral("timeoutMs"), 600},
  };
  if (request.discoveryWhitelist) {
    config.insert(QStringLiteral("whitelist"),
                  QJsonArray::fromStringList(*request.discoveryWhitelist));
  }
  return compactJson(config);
}

NetworkServices::Outcome NetworkServices::run(const Request& request) {
  Started& started = *request.started;
  Outcome outcome;
  outcome.generation = request.generation;
  outcome.announceAfterStart = request.announceAfterStart;

  // Whatever this lane started last goes first, in use on the GUI thread or
  // not: a superseded restart's server must not hold the port the next one
  // binds.
  Instance oldServer;
  Instance oldDiscovery;
  {
    std::lock_guard lock(started.mutex);
    if (started.closed) return outcome;
    oldServer = std::exchange(started.server, Instance{});
    oldDiscovery = std::exchange(started.discovery, Instance{});
  }
  stopInstance(oldDiscovery, true);
  stopInstance(oldServer, false);

  outcome.addresses =
      request.localAddresses ? request.localAddresses() : FileHelper::getLocalIpv4Addresses();

  // Events travel to the GUI thread at once; there they are dropped when
  // their instance has been stopped meanwhile. The one question that cannot
  // wait for the GUI thread, where a received file goes, is answered here.
  auto serverLive = std::make_shared<std::atomic<bool>>(true);
  auto serverHandle = std::make_shared<std::atomic<std::int64_t>>(-1);
  std::weak_ptr<ReceiverLink<NetworkServices>> weakLink = request.link;
  const bool https = request.settings.useHttps;
  const QByteArray serverResult = ZelvoBridge::startServer(
      serverConfigJson(request),
      [weakLink, serverLive, serverHandle, https,
       targets = request.receiveTargets](const QByteArray& json) {
        auto link = weakLink.lock();
        if (!link) return;
        // Read here, on the engine's thread: an offer of thousands of files
        // is a large text, and the GUI thread only acts on it.
        nlohmann::json read =
            lenient::object(std::string_view(json.constData(), std::size_t(json.size())));
        // A plain HTTP server has no client certificates: the engine hands
        // on the fingerprint the sender states, which every announcement
        // broadcasts. It proves nothing, so it is not taken for one.
        if (!https && read.contains("senderFingerprint")) read["senderFingerprint"] = nullptr;
        auto event = std::make_shared<const nlohmann::json>(std::move(read));
        const std::int64_t handle = serverHandle->load();
        if (handle > 0 && targets &&
            lenient::text(*event, "type") == QLatin1String("fileUpload")) {
          if (const auto claim = targets->claim(*event)) {
            ZelvoBridge::respondFileUpload(handle, claim->sessionId, claim->fileId, claim->path);
            link->deliver([serverLive, claim = *claim](NetworkServices& services) {
              if (serverLive->load() && services.sinks_.fileUploadAnswered) {
                services.sinks_.fileUploadAnswered(claim.sessionId, claim.fileId);
              }
            });
          }
          return;
        }
        if (lenient::text(*event, "type") == QLatin1String("prepareUpload")) {
          // An offer's files are read and put in order here as well: for
          // thousands of files that is the longest part of taking it.
          auto offer =
              std::make_shared<const IncomingRequestState>(transfer::readIncomingRequest(*event));
          link->deliver([serverLive, offer = std::move(offer)](NetworkServices& services) {
            if (serverLive->load() && services.sinks_.offer) services.sinks_.offer(*offer);
          });
          return;
        }
        link->deliver([serverLive, event = std::move(event)](NetworkServices& services) {
          if (serverLive->load() && services.sinks_.serverEvent) services.sinks_.serverEvent(*event);
        });
      });
  const nlohmann::json server = lenient::object(serverResult);
  outcome.serverHandle = lenient::handle(server);
  serverHandle->store(outcome.serverHandle);
  outcome.boundPort = int(lenient::integer(server, "port", request.settings.port));
  outcome.error = lenient::optText(server, "error");

  if (outcome.serverHandle > 0) {
    bool kept = false;
    {
      std::lock_guard lock(started.mutex);
      if (!started.closed) {
        started.server = Instance{outcome.serverHandle, serverLive};
        kept = true;
      }
    }
    if (!kept) {
      // stop() came while the server started: it is ours to stop.
      stopInstance(Instance{outcome.serverHandle, serverLive}, false);
      return Outcome{};
    }

    auto discoveryLive = std::make_shared<std::atomic<bool>>(true);
    const QByteArray discoveryResult = ZelvoBridge::startDiscovery(
        discoveryConfigJson(request, outcome.boundPort),
        [weakLink, discoveryLive](const QByteArray& json) {
          if (auto link = weakLink.lock()) {
            link->deliver([discoveryLive, json](NetworkServices& services) {
              if (discoveryLive->load() && services.sinks_.discoveryEvent) {
                services.sinks_.discoveryEvent(json);
              }
            });
          }
        });
    outcome.discoveryHandle = lenient::handle(lenient::object(discoveryResult));
    if (outcome.discoveryHandle > 0) {
      {
        std::lock_guard lock(started.mutex);
        kept = !started.closed;
        if (kept) started.discovery = Instance{outcome.discoveryHandle, discoveryLive};
      }
      if (!kept) {
        stopInstance(Instance{outcome.discoveryHandle, discoveryLive}, true);
        return Outcome{};
      }
    }
    outcome.started = true;
  }
  return outcome;
}

void NetworkServices::complete(const Outcome& outcome) {
  running_ = false;
  if (stopped_) return;
  if (pending_) {
    // Folded restarts run now, as one; it stops what this one started.
    pending_ = false;
    launch(std::exchange(pendingAnnounce_, false));
    return;
  }
  // A stop has taken over; it stopped these handles itself.
  if (outcome.generation != generation_) return;

  if (!outcome.started) {
    state_.setServer(false, state_.boundPort(),
                     outcome.error.value_or(QStringLiteral("Failed to start server")));
    state_.setLocalIps(outcome.addresses);
    return;
  }

  serverHandle_ = outcome.serverHandle;
  discoveryHandle_ = outcome.discoveryHandle;
  state_.setServer(true, outcome.boundPort, std::nullopt);
  state_.setLocalIps(outcome.addresses);

  if (discoveryHandle_ > 0) {
    const auto& engine = ZelvoBridge::engine();
    engine.discovery_set_answering(discoveryHandle_, true);
    if (outcome.announceAfterStart) engine.discovery_announce(discoveryHandle_);
    if (sinks_.discoveryStarted) sinks_.discoveryStarted();
  }
}

}  // namespace zelvo
