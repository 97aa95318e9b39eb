/*
 * Turns the engine's JSON about nearby devices into PeerDevice records and merges a report into a
 * record already held. The list reader and the event reader share one function for the description
 * and differ in the rest: a list entry carries its proof, confirmation and an array of channels,
 * while an event's single channel is read from the device object itself. withReport then folds an
 * event's device into a held one. The functions keep no state between calls.
 */
#include "peers/device_records.hpp"

#include "model/lenient_json.hpp"
#include "receiving/received_name.hpp"

#include <algorithm>
#include <utility>

namespace zelvo::peers {

namespace {

// A channel record: host, port, protocol and, in the list, its outbound state.
std::optional<DeviceChannelInfo> readChannel(const nlohmann::json& object) {
  const auto host = lenient::optText(object, "host");
  // The host is the one member a channel cannot do without; the others fall back to defaults.
  if (!host) return std::nullopt;
  DeviceChannelInfo channel;
  channel.host = *host;
  channel.port = lenient::integer(object, "port", 3333);
  const QString protocol = lenient::text(object, "protocol", QStringLiteral("HTTP"));
  channel.protocolMode = protocol.compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0
                             ? ProtocolMode::https
                             : ProtocolMode::http;
  channel.outbound = lenient::text(object, "outbound", QStringLiteral("untested"));
  return channel;
}

// The description shared by list entries and event devices; nullopt without
// a fingerprint text.
std::optional<PeerDevice> readDescription(const nlohmann::json& object) {
  const auto fingerprint = lenient::optText(object, "fingerprint");
  if (!fingerprint) return std::nullopt;
  PeerDevice device;
  device.fingerprint = *fingerprint;
  // A peer's own words are shown with their hidden characters made visible.
  device.alias = received_name::shown(lenient::text(object, "alias", QStringLiteral("Device")));
  device.version = lenient::text(object, "version", QStringLiteral("2.1"));
  device.deviceModel = lenient::optText(object, "deviceModel");
  if (device.deviceModel) device.deviceModel = received_name::shown(*device.deviceModel);
  device.deviceType = lenient::optText(object, "deviceType");
  device.download = lenient::boolean(object, "download", false);
  return device;
}

}  // namespace

std::optional<QList<PeerDevice>> readDeviceList(const QByteArray& json) {
  // The last argument turns parse exceptions off: broken text gives a discarded value, which is
  // not an array and so ends as nullopt below.
  const auto array = nlohmann::json::parse(
      std::string_view(json.constData(), std::size_t(json.size())), nullptr, false);
  if (!array.is_array()) return std::nullopt;
  // Checked before any device is read, so one odd element rejects the whole list instead of
  // shortening it. An empty array passes and gives an empty list, which callers must tell apart
  // from nullopt.
  for (const auto& value : array) {
    if (!value.is_object()) return std::nullopt;
  }
  QList<PeerDevice> devices;
  devices.reserve(qsizetype(array.size()));
  for (const auto& object : array) {
    auto device = readDescription(object);
    if (!device) continue;
    device->verified = lenient::boolean(object, "verified", false);
    device->confirmed = lenient::boolean(object, "confirmed", false);
    if (const auto* channels = lenient::member(object, "channels"); channels && channels->is_array()) {
      for (const auto& channel : *channels) {
        if (!channel.is_object()) continue;
        if (auto read = readChannel(channel)) device->channels.append(std::move(*read));
      }
    }
    devices.append(std::move(*device));
  }
  return devices;
}

DiscoveryReport readDiscoveryEvent(const QByteArray& json) {
  const nlohmann::json event = lenient::object(json);
  const QString type = lenient::text(event, "type");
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
  const auto* object = lenient::member(event, "device");
  // The kind is already set here, so a found or changed report can come back without a device;
  // callers must test the device itself.
  if (object == nullptr || !object->is_object()) return report;
  report.device = readDescription(*object);
  if (!report.device) return report;
  // Only devices contacted successfully are reported found or changed, and
  // only those are listed.
  report.device->confirmed = true;
  // The event names the channel the device was described over; its state is
  // the list's to tell.
  if (auto channel = readChannel(*object)) {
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
  // Confirmation only ever rises here: a report cannot take it away from a row.
  next.confirmed = next.confirmed || reported.confirmed;
  for (const DeviceChannelInfo& channel : reported.channels) {
    // Channels are matched by host alone. With hosts A and B held, a report for B on another port
    // changes no channel, while one for C is appended as the third.
    const bool known = std::any_of(next.channels.cbegin(), next.channels.cend(),
                                   [&](const DeviceChannelInfo& held) { return held.host == channel.host; });
    // Once 16 channels are held, a new host is left out rather than pushing out a ranked one.
    if (!known && next.channels.size() < maxChannelsPerDevice) next.channels.append(channel);
  }
  return next;
}

}  // namespace zelvo::peers
