/*
 * Answers whether the desktop looks dark from the last portal value, falling back on the
 * application palette while there is none. The constructor subscribes to the portal's change
 * signal and then starts one asynchronous read. Both paths store their result in the same
 * optional, so the answer may come from the palette until the first reply arrives.
 */
#include "window/system_color_scheme.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace zelvo {

namespace {
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants, by version.
QVariant unwrap(QVariant value) {
  // Each pass removes one wrapper: a 1 inside two variants comes out after two passes, and a bare
  // value is returned unchanged. The bound ends the loop on deeper nesting.
  for (int i = 0; i < 3 && value.canConvert<QDBusVariant>() &&
                  value.metaType() == QMetaType::fromType<QDBusVariant>();
       ++i) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}
}  // namespace

SystemColorScheme::SystemColorScheme(bool follow, QObject* parent) : QObject(parent) {
  if (!follow) return;
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Subscribed before the read, so a change made while the read is under way is also heard.
  bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"),
              this, SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  readPortal();
}

bool SystemColorScheme::isDark() const {
  return portalDark_ ? *portalDark_ : paletteIsDark();
}

std::optional<bool> SystemColorScheme::darkFromPortalValue(const QVariant& value) {
  const QVariant inner = unwrap(value);
  bool ok = false;
  const uint scheme = inner.toUInt(&ok);
  if (!ok) return std::nullopt;
  if (scheme == 1) return true;
  if (scheme == 2) return false;
  // No preference: the palette decides.
  return std::nullopt;
}

bool SystemColorScheme::paletteIsDark() {
  // A palette needs a QGuiApplication; with a plain QCoreApplication or none the answer is light.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
  // Lightness runs from 0 to 255, so a window colour of #202020 (32) is dark and #f0f0f0 (240) is
  // not.
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void SystemColorScheme::readPortal() {
  auto message = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface,
                                                QStringLiteral("Read"));
  message << kAppearanceGroup << kColorSchemeKey;
  // Asynchronous: the GUI thread never waits for the desktop.
  auto* watcher =
      new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, 2000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusMessage reply = w->reply();
    // An error reply, a timeout included, leaves the stored value as it was.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    // The resolved answers are compared, not the stored values: learning "dark" over an already
    // dark palette emits nothing.
    const bool before = isDark();
    portalDark_ = darkFromPortalValue(reply.arguments().first());
    if (isDark() != before) emit changed();
  });
}

void SystemColorScheme::onSettingChanged(const QString& group, const QString& key,
                                         const QDBusVariant& value) {
  if (group != kAppearanceGroup || key != kColorSchemeKey) return;
  portalDark_ = darkFromPortalValue(value.variant());
  // The window re-reads the value on every notice, changed or not.
  emit changed();
}

}  // namespace zelvo
