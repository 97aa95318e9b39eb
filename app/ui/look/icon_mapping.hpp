#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <optional>

namespace zelvo::ui {

// Symbol names for the protocol's file types and device types. The names are
// the keys of the glyph table below; the views never use glyphs directly.
QString fileSymbol(const QString& fileType);
QString deviceSymbol(const std::optional<QString>& deviceType);

// The glyph of the symbol font that stands for a symbol name; an unknown name
// gets a neutral glyph rather than nothing, so a missing entry shows.
QString symbolGlyph(const QString& symbol);
bool hasSymbol(const QString& symbol);
QStringList knownSymbols();

// The mapping for QML, as the singleton `IconMapping`.
class IconMapping : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  Q_INVOKABLE QString fileSymbol(const QString& fileType) const { return ui::fileSymbol(fileType); }
  // "" stands for an absent device type (the models' form).
  Q_INVOKABLE QString deviceSymbol(const QString& deviceType) const;
  Q_INVOKABLE QString glyph(const QString& symbol) const { return symbolGlyph(symbol); }
  Q_INVOKABLE QStringList symbols() const { return knownSymbols(); }
};

}  // namespace zelvo::ui
