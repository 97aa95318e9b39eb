// Starting and restarting the engine's LAN server and discovery instance.
#include "zelvo_store.hpp"

#include "file_helper.h"
#include "incoming_records.hpp"
#include "lenient_json.hpp"
#include "send_records.hpp"

#include <QJsonArray>
#include <QJsonDocument>

namespace zelvo {

namespace {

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
std::int64_t handleIn(const QJsonObject& result) {
  const QJsonValue value = result.value(QStringLiteral("handle"));
  return value.isDouble() ? value.toInteger(-1) : -1;
}

}  // namespace

// What a restart works on: copies taken on the GUI thread when it was asked
// for, so the queue's job touches no state of the store.
struct ZelvoStore::RestartRequest {
  AppSettings settings;
  SecurityContext identity;
  WebShareMode webShareMode = WebShareMode::off;
  QString webSharePin;
  QList<SelectedSendItem> selectedItems;
  std::uint64_t generation = 0;
  bool announceAfterStart = false;
  std::optional<QStringList> discoveryWhitelist;
  std::function<QStringList()> localAddresses;
  std::shared_ptr<NetworkServices> services;
  std::shared_ptr<ReceiveTargets> receiveTargets;
  std::shared_ptr<ReceiverLink<ZelvoStore>> link;
};

struct ZelvoStore::RestartOutcome {
  std::uint64_t generation = 0;
  bool started = false;
  std::int64_t serverHandle = -1;
  std::int64_t discoveryHandle = -1;
  int boundPort = 0;
  std::optional<QString> error;
  QStringList addresses;
  bool announceAfterStart = false;
};

void ZelvoStore::restartNetworkServices(bool announceAfterStart) {
  if (shutDown_) return;
  // Before the identity is known there is nothing to start; its arrival
  // starts the services. A newer identity than the one in use starts with
  // this restart.
  if (!identityKnown()) return;
  adoptIdentity();
  RestartRequest request;
  request.settings = settings();
  request.identity = securityContext_;
  request.webShareMode = network_->webShareMode();
  request.webSharePin = network_->webSharePin();
  request.selectedItems = selectedItems();
  request.generation = ++networkGeneration_;
  request.announceAfterStart = announceAfterStart;
  request.discoveryWhitelist = environment_.discoveryWhitelist;
  request.localAddresses = environment_.localAddresses;
  request.services = services_;
  request.receiveTargets = receiveTargets_;
  request.link = link_;

  // The previous state stays on show until the completion replaces it.
  serverHandle_ = -1;
  discoveryHandle_ = -1;

  networkQueue_->post([request = std::move(request)] { runRestart(request); });
}

void ZelvoStore::startWebShare(WebShareMode mode, const QString& pin) {
  network_->setWebShare(mode, pin);
  restartNetworkServices(true);
}

void ZelvoStore::stopInstance(Instance instance, bool isDiscovery) {
  if (instance.handle <= 0) return;
  if (isDiscovery) {
    ZelvoBridge::stopDiscovery(instance.handle);
  } else {
    ZelvoBridge::stopServer(instance.handle);
  }
  if (instance.live) instance.live->store(false);
}

QByteArray ZelvoStore::serverConfigJson(const RestartRequest& request) {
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
      files.insert(item.id, buildWireFileDto(item, std::nullopt));
    }
    config.insert(QStringLiteral("webFiles"), files);
    const QString pin = request.webSharePin.trimmed();
    if (!pin.isEmpty()) config.insert(QStringLiteral("webPin"), pin);
  }
  return compactJson(config);
}

QByteArray ZelvoStore::discoveryConfigJson(const RestartRequest& request, int boundPort) {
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

void ZelvoStore::runRestart(const RestartRequest& request) {
  NetworkServices& services = *request.services;

  // Whatever this queue started last goes first, adopted by the GUI thread or
  // not: a superseded restart's server must not hold the port the next one
  // binds.
  Instance oldServer;
  Instance oldDiscovery;
  {
    std::lock_guard lock(services.mutex);
    if (services.closed) return;
    oldServer = std::exchange(services.server, Instance{});
    oldDiscovery = std::exchange(services.discovery, Instance{});
  }
  stopInstance(oldDiscovery, true);
  stopInstance(oldServer, false);

  RestartOutcome outcome;
  outcome.generation = request.generation;
  outcome.announceAfterStart = request.announceAfterStart;
  outcome.addresses =
      request.localAddresses ? request.localAddresses() : FileHelper::getLocalIpv4Addresses();

  // Events travel to the GUI thread at once; there they are dropped when
  // their instance has been stopped meanwhile. The one question that cannot
  // wait for the GUI thread, where a received file goes, is answered here.
  auto serverLive = std::make_shared<std::atomic<bool>>(true);
  auto serverHandle = std::make_shared<std::atomic<std::int64_t>>(-1);
  std::weak_ptr<ReceiverLink<ZelvoStore>> weakLink = request.link;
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
        if (handle > 0 && lenient::text(*event, "type") == QLatin1String("fileUpload")) {
          if (const auto claim = targets->claim(*event)) {
            ZelvoBridge::respondFileUpload(handle, claim->sessionId, claim->fileId, claim->path);
            link->deliver([serverLive, claim = *claim](ZelvoStore& store) {
              if (serverLive->load()) store.onFileUploadAnswered(claim.sessionId, claim.fileId);
            });
          }
          return;
        }
        if (lenient::text(*event, "type") == QLatin1String("prepareUpload")) {
          // An offer's files are read and put in order here as well: for
          // thousands of files that is the longest part of taking it.
          auto offer =
              std::make_shared<const IncomingRequestState>(transfer::readIncomingRequest(*event));
          link->deliver([serverLive, offer = std::move(offer)](ZelvoStore& store) {
            if (serverLive->load()) store.onPrepareUpload(*offer);
          });
          return;
        }
        link->deliver([serverLive, event = std::move(event)](ZelvoStore& store) {
          if (serverLive->load()) store.handleServerEvent(*event);
        });
      });
  const QJsonObject server = jsonObject(serverResult);
  outcome.serverHandle = handleIn(server);
  serverHandle->store(outcome.serverHandle);
  const QJsonValue port = server.value(QStringLiteral("port"));
  outcome.boundPort = port.isDouble() ? port.toInt() : int(request.settings.port);
  const QJsonValue error = server.value(QStringLiteral("error"));
  if (error.isString()) outcome.error = error.toString();

  if (outcome.serverHandle > 0) {
    bool kept = false;
    {
      std::lock_guard lock(services.mutex);
      if (!services.closed) {
        services.server = Instance{outcome.serverHandle, serverLive};
        kept = true;
      }
    }
    if (!kept) {
      // Shutdown came while the server started: it is ours to stop.
      stopInstance(Instance{outcome.serverHandle, serverLive}, false);
      return;
    }

    auto discoveryLive = std::make_shared<std::atomic<bool>>(true);
    const QByteArray discoveryResult = ZelvoBridge::startDiscovery(
        discoveryConfigJson(request, outcome.boundPort),
        [weakLink, discoveryLive](const QByteArray& json) {
          if (auto link = weakLink.lock()) {
            link->deliver([discoveryLive, json](ZelvoStore& store) {
              if (discoveryLive->load()) store.handleDiscoveryEventJson(json);
            });
          }
        });
    outcome.discoveryHandle = handleIn(jsonObject(discoveryResult));
    if (outcome.discoveryHandle > 0) {
      {
        std::lock_guard lock(services.mutex);
        kept = !services.closed;
        if (kept) services.discovery = Instance{outcome.discoveryHandle, discoveryLive};
      }
      if (!kept) {
        stopInstance(Instance{outcome.discoveryHandle, discoveryLive}, true);
        return;
      }
    }
    outcome.started = true;
  }

  if (auto link = request.link) {
    link->deliver([outcome](ZelvoStore& store) { store.completeRestart(outcome); });
  }
}

void ZelvoStore::completeRestart(const RestartOutcome& outcome) {
  // A newer restart (or shutdown) has taken over; the queue stops these
  // handles itself before it starts the next ones.
  if (outcome.generation != networkGeneration_) return;

  if (!outcome.started) {
    network_->setServer(false, network_->boundPort(),
                        outcome.error.value_or(QStringLiteral("Failed to start server")));
    network_->setLocalIps(outcome.addresses);
    return;
  }

  serverHandle_ = outcome.serverHandle;
  discoveryHandle_ = outcome.discoveryHandle;
  network_->setServer(true, outcome.boundPort, std::nullopt);
  network_->setLocalIps(outcome.addresses);

  if (discoveryHandle_ > 0) {
    const auto& engine = ZelvoBridge::engine();
    engine.discovery_set_answering(discoveryHandle_, true);
    if (outcome.announceAfterStart) engine.discovery_announce(discoveryHandle_);
    refreshNearbyDevices();
    scanNearbyDevices();
  }
}

QJsonObject ZelvoStore::buildWireFileDto(const SelectedSendItem& item,
                                         const std::optional<QString>& sha256) {
  return transfer::wireFileRecord(item, sha256);
}

}  // namespace zelvo
