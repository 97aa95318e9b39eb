#pragma once
// Whether the desktop prefers a dark look. Qt 6.4 has no colour-scheme API, so
// the desktop portal's "color-scheme" setting is read over D-Bus and its
// change signal followed; without a portal, the palette's lightness decides.

#include <QDBusVariant>
#include <QObject>
#include <QVariant>

#include <optional>

namespace zelvo {

class SystemColorScheme : public QObject {
  Q_OBJECT
 public:
  // `follow` false: no D-Bus at all (tests, or no session bus wanted).
  explicit SystemColorScheme(bool follow, QObject* parent = nullptr);

  // The last known answer: the portal's, else the palette's.
  bool isDark() const;

  // The portal's value as the setting reads it: 1 prefers dark, 2 prefers
  // light, 0 (or anything else) has no preference.
  static std::optional<bool> darkFromPortalValue(const QVariant& value);
  // The palette's window colour is dark.
  static bool paletteIsDark();

 signals:
  void changed();

 private slots:
  void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void readPortal();

  std::optional<bool> portalDark_;
};

}  // namespace zelvo
