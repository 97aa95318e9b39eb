#pragma once
// The engine's LAN server and discovery instance: starting, restarting and
// stopping them, and the handles of the ones in use.
//
// A restart runs on the Network lane; its outcome comes back to the GUI
// thread. Restarts never pile up: one asked for while another runs is folded
// into a single next one, which reads the settings, the share and the
// selection when it starts, so a burst of changes (a drop of many files
// during a browser download share) costs one more restart, not one each.
// The handles the views' operations use are those of the last completed
// restart; they read -1 from the moment a restart is asked for until it has
// completed.

#include "model/models.h"
#include "background/receiver_link.hpp"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zelvo {

class IdentityInUse;
class NetworkState;
class ReceiveTargets;
class StoreContext;
struct IncomingRequestState;

// What a restart reads from the other areas, when it starts.
struct NetworkInputs {
  std::function<AppSettings()> settings;
  // The selection a browser download share offers.
  std::function<QList<SelectedSendItem>()> selectedItems;
  // Where received files go: asked on the engine's thread.
  std::shared_ptr<ReceiveTargets> receiveTargets;
};

// Where the instances' events go, on the GUI thread, in the engine's order;
// events of an instance stopped meanwhile are dropped first.
struct NetworkEventSinks {
  std::function<void(const nlohmann::json&)> serverEvent;
  // An offer, read on the engine's thread.
  std::function<void(const IncomingRequestState&)> offer;
  // A file's target was handed to the engine on its thread.
  std::function<void(const QString& sessionId, const QString& fileId)> fileUploadAnswered;
  std::function<void(const QByteArray&)> discoveryEvent;
  // A restart completed with a discovery instance (its handle is set).
  std::function<void()> discoveryStarted;
};

class NetworkServices : public QObject {
  Q_OBJECT

 public:
  NetworkServices(StoreContext& context, NetworkState& state, IdentityInUse& identity,
                  NetworkInputs inputs, NetworkEventSinks sinks, QObject* parent = nullptr);
  ~NetworkServices() override;
  NetworkServices(const NetworkServices&) = delete;
  NetworkServices& operator=(const NetworkServices&) = delete;

  // Restarts the server and discovery (with the identity's newest context);
  // nothing before an identity is known, nor after stop().
  void restart(bool announceAfterStart = true);
  // Sets the browser share's mode and PIN (exactly as typed) and restarts.
  void startWebShare(WebShareMode mode, const QString& pin);
  // Stops discovery and then the server, and every restart to come. Blocks
  // until the engine has stopped both. Safe to call more than once.
  void stop();

  std::int64_t serverHandle() const { return serverHandle_; }
  std::int64_t discoveryHandle() const { return discoveryHandle_; }
  // Counts the restarts asked for (folded ones too).
  std::uint64_t generation() const { return generation_; }
  // Restarts sent to the Network lane (a folded one counts once).
  std::uint64_t restartsRun() const { return restartsRun_; }

  // Tests: a discovery instance as if a restart had started it.
  void setDiscoveryHandleForTesting(std::int64_t handle) { discoveryHandle_ = handle; }

  // What a restart works on and what comes of it.
  struct Request;
  struct Outcome;

 private:
  // The handles the Network lane started last. Only the lane's jobs and
  // stop() touch them, under `mutex`; a restart stops these (not the ones
  // in use on the GUI thread) before it starts new ones, so two restarts in
  // a row never leave two servers on one port.
  struct Instance {
    std::int64_t handle = -1;
    // Cleared once the engine has stopped the instance: its events still
    // queued for the GUI thread are dropped then.
    std::shared_ptr<std::atomic<bool>> live;
  };
  struct Started {
    std::mutex mutex;
    Instance server;
    Instance discovery;
    bool closed = false;  // stop() has taken the handles; start nothing more
  };

  void launch(bool announceAfterStart);
  void complete(const Outcome& outcome);
  static Outcome run(const Request& request);
  static void stopInstance(Instance instance, bool isDiscovery);
  static QByteArray serverConfigJson(const Request& request);
  static QByteArray discoveryConfigJson(const Request& request, int boundPort);

  StoreContext& context_;
  NetworkState& state_;
  IdentityInUse& identity_;
  NetworkInputs inputs_;
  NetworkEventSinks sinks_;
  std::shared_ptr<ReceiverLink<NetworkServices>> link_;
  std::shared_ptr<Started> started_;

  std::int64_t serverHandle_ = -1;
  std::int64_t discoveryHandle_ = -1;
  std::uint64_t generation_ = 0;
  std::uint64_t restartsRun_ = 0;
  // A restart is on the lane; another asked for meanwhile waits folded.
  bool running_ = false;
  bool pending_ = false;
  bool pendingAnnounce_ = false;
  bool stopped_ = false;
};

}  // namespace zelvo
