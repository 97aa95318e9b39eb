/*
 * Holds what the views show of the receiving server, its addresses and the browser share, and
 * passes the invokable operations on to the services object when one is set. A setter returns at
 * once when nothing differs; otherwise it stores first and emits afterwards, so a slot that reads
 * the state back sees the new values. The receive address is computed on demand from the first
 * local address, the bound port and the HTTPS flag. Setters that touch one of these take the
 * address before the change and let tellReceiveUrl compare it afterwards.
 */
#include "network/network_state.hpp"

#include "network/network_services.hpp"
#include "model/view_rules.hpp"

namespace zelvo {

NetworkState::NetworkState(QObject* parent) : QObject(parent) {}

void NetworkState::setServices(NetworkServices* services) { services_ = services; }

NetworkServices* NetworkState::services() const {
  // services_ is a QPointer, so this reads null once the services object is gone. The downcast
  // holds because setServices stores nothing but a NetworkServices.
  return static_cast<NetworkServices*>(services_.data());
}

QString NetworkState::receiveUrl() const {
  if (localIps_.isEmpty()) return {};
  return receiveAddress(localIps_.first());
}

QString NetworkState::receiveAddress(const QString& ip) const {
  return zelvo::receiveAddress(useHttps_, ip, boundPort_);
}

void NetworkState::restartNetworkServices(bool announceAfterStart) {
  if (NetworkServices* services = this->services()) services->restart(announceAfterStart);
}

void NetworkState::startWebShare(WebShareMode mode, const QString& pin) {
  if (NetworkServices* services = this->services()) services->startWebShare(mode, pin);
}

void NetworkState::stopWebShare(const QString& pin) {
  if (NetworkServices* services = this->services()) services->startWebShare(WebShareMode::off, pin);
}

void NetworkState::tellReceiveUrl(const QString& before) {
  if (receiveUrl() != before) emit receiveUrlChanged();
}

void NetworkState::setServer(bool running, int boundPort, const std::optional<QString>& error) {
  if (running == serverRunning_ && boundPort == boundPort_ && error == serverError_) return;
  // Taken before the port changes. A new port without a local address emits serverChanged only, as
  // the address is empty both before and after.
  const QString url = receiveUrl();
  serverRunning_ = running;
  boundPort_ = boundPort;
  serverError_ = error;
  emit serverChanged();
  tellReceiveUrl(url);
}

void NetworkState::setServerRunning(bool running) { setServer(running, boundPort_, serverError_); }
void NetworkState::setBoundPort(int port) { setServer(serverRunning_, port, serverError_); }
void NetworkState::setServerError(const std::optional<QString>& error) {
  setServer(serverRunning_, boundPort_, error);
}

void NetworkState::setLocalIps(const QStringList& ips) {
  if (ips == localIps_) return;
  const QString url = receiveUrl();
  localIps_ = ips;
  emit localIpsChanged();
  tellReceiveUrl(url);
}

void NetworkState::setMulticastError(bool failed) {
  if (failed == multicastError_) return;
  multicastError_ = failed;
  emit multicastErrorChanged();
}

void NetworkState::setWebShare(WebShareMode mode, const QString& pin) {
  if (mode == webShareMode_ && pin == webSharePin_) return;
  webShareMode_ = mode;
  webSharePin_ = pin;
  emit webShareChanged();
}

void NetworkState::setFingerprintShort(const QString& text) {
  if (text == fingerprintShort_) return;
  fingerprintShort_ = text;
  emit fingerprintShortChanged();
}

void NetworkState::setUseHttps(bool https) {
  if (https == useHttps_) return;
  const QString url = receiveUrl();
  useHttps_ = https;
  tellReceiveUrl(url);
}

}  // namespace zelvo
