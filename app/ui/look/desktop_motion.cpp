/*
 * Works out whether motion should be reduced, from two sources. The constructor first reads the
 * GTK settings files synchronously, so a value stands at once, then asks the desktop portal over
 * D-Bus; the reply and later change signals arrive through the event loop and override the file's
 * value. Both portal paths unwrap a variant and meet in setEnableAnimations, which stores the
 * inverse. An answer that is not a boolean leaves the earlier value in place.
 */
#include "desktop_motion.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace zelvo::ui {

namespace {

constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kPortalInterface = "org.freedesktop.portal.Settings";
constexpr auto kGroup = "org.gnome.desktop.interface";
constexpr auto kKey = "enable-animations";

std::optional<bool> parseBool(QString text) {
  text = text.trimmed().toLower();
  if (text == u"true" || text == u"1" || text == u"yes") return true;
  if (text == u"false" || text == u"0" || text == u"no") return false;
  return std::nullopt;
}

// The portal wraps the value in one or two variants.
std::optional<bool> unwrapBool(QVariant value) {
  // The bound ends the loop on deeper nesting; what is left is then no bool and gives nothing.
  for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() &&
                      value.metaType() == QMetaType::fromType<QDBusVariant>();
       ++depth) {
    value = value.value<QDBusVariant>().variant();
  }
  // The type must be exactly bool, since toBool() alone would also turn numbers and strings into
  // an answer.
  if (value.metaType() == QMetaType::fromType<bool>()) return value.toBool();
  return std::nullopt;
}

}  // namespace

std::optional<bool> gtkEnableAnimations(const QString& iniText) {
  bool inSettings = false;
  std::optional<bool> result;
  for (const QString& raw : iniText.split(u'\n')) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';')) continue;
    if (line.startsWith(u'[')) {
      // Any other group header switches reading off again, so the same key under it does not
      // count.
      inSettings = line == u"[Settings]";
      continue;
    }
    if (!inSettings) continue;
    const auto eq = line.indexOf(u'=');
    if (eq < 0 || line.left(eq).trimmed() != u"gtk-enable-animations") continue;
    // The last entry wins, as in GTK's own reader.
    result = parseBool(line.mid(eq + 1));
  }
  // An unreadable last entry also clears an earlier good one: `true` followed by `maybe` gives
  // nothing.
  return result;
}

DesktopMotion::DesktopMotion(QObject* parent) : QObject(parent) {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  for (const char* folder : {"gtk-4.0", "gtk-3.0"}) {
    QFile file(QDir(config).filePath(QStringLiteral("%1/settings.ini").arg(QLatin1String(folder))));
    if (!file.open(QIODevice::ReadOnly)) continue;
    if (const auto enabled = gtkEnableAnimations(QString::fromUtf8(file.readAll()))) {
      // Set without a signal, as nothing can be connected during construction.
      reduceMotion_ = !*enabled;
      break;
    }
  }
  readPortal();
}

void DesktopMotion::readPortal() {
  // Never start a bus of our own: without a session bus there is no portal.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Subscribed before the read is sent, so a change between the two is not missed.
  bus.connect(QLatin1String(kPortalService), QLatin1String(kPortalPath),
              QLatin1String(kPortalInterface), QStringLiteral("SettingChanged"), this,
              SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  QDBusMessage call =
      QDBusMessage::createMethodCall(QLatin1String(kPortalService), QLatin1String(kPortalPath),
                                     QLatin1String(kPortalInterface), QStringLiteral("Read"));
  call << QLatin1String(kGroup) << QLatin1String(kKey);
  // The call does not block, and gives up after 2000 ms with an error reply, which leaves the
  // value as it was.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QVariant> reply = *w;
    if (!reply.isError()) {
      if (const auto enabled = unwrapBool(reply.value())) setEnableAnimations(*enabled);
    }
    w->deleteLater();
  });
}

void DesktopMotion::onSettingChanged(const QString& group, const QString& key,
                                     const QDBusVariant& value) {
  // The portal sends this signal for other settings too.
  if (group != QLatin1String(kGroup) || key != QLatin1String(kKey)) return;
  if (const auto enabled = unwrapBool(value.variant())) setEnableAnimations(*enabled);
}

void DesktopMotion::setEnableAnimations(bool enabled) {
  if (reduceMotion_ == !enabled) return;
  reduceMotion_ = !enabled;
  emit reduceMotionChanged();
}

}  // namespace zelvo::ui
