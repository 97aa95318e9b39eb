#include "peers/device_records.hpp"

#include "receiving/received_name.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <utility>

namespace zelvo::peers {

namespace {

QString textOr(const QJsonObject& object, const char* key, const QString& fallback) {
  const QJsonValue value = object.value(QLatin1String(key));
  return value.isString() ? value.toString() : fallback;
}

std::optional<QString> optionalText(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

bool flagOr(const QJsonObject& object, const char* key, bool fallback) {
  const QJsonValue value = object.value(QLatin1String(key));
  return value.isBool() ? value.toBool() : fallback;
}

// A channel record: host, port, protocol and, in the list, its outbound state.
std::optional<DeviceChannelInfo> readChannel(const QJsonObject& object) {
  const QJsonValue host = object.value(QStringLiteral("host"));
  if (!host.isString()) return std::nullopt;
  DeviceChannelInfo channel;
  channel.host = host.toString();
  const QJsonValue port = object.value(QStringLiteral("port"));
  channel.port = port.isDouble() ? port.toInteger(3333) : 3333;
  const QString protocol = textOr(object, "protocol", QStringLiteral("HTTP"));
  channel.protocolMode = protocol.compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0
                             ? ProtocolMode::https
                             : ProtocolMode::http;
  channel.outbound = textOr(object, "outbound", QStringLiteral("untested"));
  return channel;
}

// The description shared by list entries and event devices; nullopt without
// a fingerprint text.
std::optional<PeerDevice> readDescription(const QJsonObject& object) {
  const QJsonValue fingerprint = object.value(QStringLiteral("fingerprint"));
  if (!fingerprint.isString()) return std::nullopt;
  PeerDevice device;
  device.fingerprint = fingerprint.toString();
  // A peer's own words are shown with their hidden characters made visible.
  device.alias = received_name::shown(textOr(object, "alias", QStringLiteral("Device")));
  device.version = textOr(object, "version", QStringLiteral("2.1"));
  device.deviceModel = optionalText(object, "deviceModel");
  if (device.deviceModel) device.deviceModel = received_name::shown(*device.deviceModel);
  device.deviceType = optionalText(object, "deviceType");
  device.download = flagOr(object, "download", false);
  return device;
}

}  // namespace

std::optional<QList<PeerDevice>> readDeviceList(const QByteArray& json) {
  const QJsonDocument document = QJsonDocument::fromJson(json);
  if (!document.isArray()) return std::nullopt;
  const QJsonArray array = document.array();
  for (const QJsonValue& value : array) {
    if (!value.isObject()) return std::nullopt;
  }
  QList<PeerDevice> devices;
  for (const QJsonValue& value : array) {
    const QJsonObject object = value.toObject();
    auto device = readDescription(object);
    if (!device) continue;
    device->verified = flagOr(object, "verified", false);
    device->confirmed = flagOr(object, "confirmed", false);
    for (const QJsonValue& channel : object.value(QStringLiteral("channels")).toArray()) {
      if (!channel.isObject()) continue;
      if (auto read = readChannel(channel.toObject())) device->channels.append(std::move(*read));
    }
    devices.append(std::move(*device));
  }
  return devices;
}

DiscoveryReport readDiscoveryEvent(const QByteArray& json) {
  const QJsonDocument document = QJsonDocument::fromJson(json);
  if (!document.isObject()) return {};
  const QJsonObject event = document.object();
  const QString type = textOr(event, "type", QString());
  DiscoveryReport report;
  if (type == QLatin1String("discovered")) {
    report.kind = DiscoveryReport::Kind::found;
  } else if (type == QLatin1String("updated")) {
    report.kind = DiscoveryReport::Kind::changed;
  } else if (type == QLatin1String("multicastFailed")) {
    report.kind = DiscoveryReport::Kind::multicastFailed;
    return report;
  } else {
    return report;
  }
  const QJsonValue described = event.value(QStringLiteral("device"));
  if (!described.isObject()) return report;
  const QJsonObject object = described.toObject();
  report.device = readDescription(object);
  if (!report.device) return report;
  // Only devices contacted successfully are reported found or changed, and
  // only those are listed.
  report.device->confirmed = true;
  // The event names the channel the device was described over; its state is
  // the list's to tell.
  if (auto channel = readChannel(object)) {
    channel->outbound = QStringLiteral("untested");
    report.device->channels.append(std::move(*channel));
  }
  return report;
}

PeerDevice withReport(const PeerDevice& shown, const PeerDevice& reported) {
  PeerDevice next = shown;
  next.alias = reported.alias;
  next.version = reported.version;
  next.deviceModel = reported.deviceModel;
  next.deviceType = reported.deviceType;
  next.download = reported.download;
  next.confirmed = next.confirmed || reported.confirmed;
  for (const DeviceChannelInfo& channel : reported.channels) {
    const bool known = std::any_of(next.channels.cbegin(), next.channels.cend(),
                                   [&](const DeviceChannelInfo& held) { return held.host == channel.host; });
    if (!known && next.channels.size() < maxChannelsPerDevice) next.channels.append(channel);
  }
  return next;
}

}  // namespace zelvo::peers
