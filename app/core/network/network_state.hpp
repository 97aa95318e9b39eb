#pragma once
// `store.network`: what the views see of the receiving server, discovery and
// the browser share. The operations are NetworkServices'.

#include "model/models.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

namespace zelvo {

class NetworkServices;

// `store.network`: the receiving server, discovery's state and the browser
// share.
class NetworkState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool serverRunning READ serverRunning NOTIFY serverChanged)
  Q_PROPERTY(int boundPort READ boundPort NOTIFY serverChanged)
  Q_PROPERTY(QString serverError READ serverError NOTIFY serverChanged)
  Q_PROPERTY(bool hasServerError READ hasServerError NOTIFY serverChanged)
  Q_PROPERTY(QStringList localIps READ localIps NOTIFY localIpsChanged)
  // The address peers and browsers reach the server at (first local address,
  // bound port, scheme of the HTTPS setting); "" without a local address.
  Q_PROPERTY(QString receiveUrl READ receiveUrl NOTIFY receiveUrlChanged)
  Q_PROPERTY(bool multicastError READ multicastError NOTIFY multicastErrorChanged)
  Q_PROPERTY(zelvo::model::WebShareMode webShareMode READ webShareMode NOTIFY webShareChanged)
  Q_PROPERTY(QString webSharePin READ webSharePin NOTIFY webShareChanged)
  Q_PROPERTY(QString fingerprintShort READ fingerprintShort NOTIFY fingerprintShortChanged)

 public:
  explicit NetworkState(QObject* parent = nullptr);

  bool serverRunning() const { return serverRunning_; }
  int boundPort() const { return boundPort_; }
  QString serverError() const { return serverError_.value_or(QString()); }
  bool hasServerError() const { return serverError_.has_value(); }
  const std::optional<QString>& serverErrorText() const { return serverError_; }
  const QStringList& localIps() const { return localIps_; }
  QString receiveUrl() const;
  bool multicastError() const { return multicastError_; }
  WebShareMode webShareMode() const { return webShareMode_; }
  const QString& webSharePin() const { return webSharePin_; }
  const QString& fingerprintShort() const { return fingerprintShort_; }

  // Restarts the server and discovery with the current settings and share.
  Q_INVOKABLE void restartNetworkServices(bool announceAfterStart = true);
  // Starts the browser share of `mode` with `pin` exactly as typed (empty: no
  // PIN), and restarts the network services so the server serves it.
  Q_INVOKABLE void startWebShare(zelvo::model::WebShareMode mode, const QString& pin);
  // Ends the browser share, keeping `pin` as the share's PIN, and restarts.
  Q_INVOKABLE void stopWebShare(const QString& pin);
  // The address of the server at `ip` (the same rule as receiveUrl).
  Q_INVOKABLE QString receiveAddress(const QString& ip) const;

  // The operations behind the invokables (set once, by whoever builds the
  // part; until then the invokables do nothing).
  void setServices(NetworkServices* services);
  NetworkServices* services() const;

  // ---- for the store
  void setServer(bool running, int boundPort, const std::optional<QString>& error);
  void setServerRunning(bool running);
  void setBoundPort(int port);
  void setServerError(const std::optional<QString>& error);
  void setLocalIps(const QStringList& ips);
  void setMulticastError(bool failed);
  void setWebShare(WebShareMode mode, const QString& pin);
  void setFingerprintShort(const QString& text);
  void setUseHttps(bool https);

 signals:
  void serverChanged();
  void localIpsChanged();
  void receiveUrlChanged();
  void multicastErrorChanged();
  void webShareChanged();
  void fingerprintShortChanged();

 private:
  void tellReceiveUrl(const QString& before);

  // Either may go first when their owner is destroyed.
  QPointer<QObject> services_;
  bool serverRunning_ = false;
  int boundPort_ = 3333;
  std::optional<QString> serverError_;
  QStringList localIps_;
  bool multicastError_ = false;
  WebShareMode webShareMode_ = WebShareMode::off;
  QString webSharePin_;
  QString fingerprintShort_;
  bool useHttps_ = false;
};

}  // namespace zelvo
