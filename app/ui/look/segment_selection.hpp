#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QVariant>

namespace zelvo::ui {

// One option of the segmented picker, declared where the picker is used:
//   options: [SegmentOption { value: Zelvo.SendMode.single; title: s.single; icon: "doc.fill" }]
// The picker is generic over its options' values (enumerations, texts); the
// value is compared as the picker's `value` is.
class SegmentOption : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged)
  Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
  // The name of a symbol shown before the title; "" for none.
  Q_PROPERTY(QString icon READ icon WRITE setIcon NOTIFY iconChanged)

 public:
  using QObject::QObject;

  QVariant value() const { return value_; }
  void setValue(const QVariant& value);
  QString title() const { return title_; }
  void setTitle(const QString& title);
  QString icon() const { return icon_; }
  void setIcon(const QString& icon);

 signals:
  void valueChanged();
  void titleChanged();
  void iconChanged();

 private:
  QVariant value_;
  QString title_;
  QString icon_;
};

// The segment that shows the thumb for `value`: the first option whose value
// equals it, or -1 when none does (then no thumb is drawn).
int segmentIndex(const QVariantList& optionValues, const QVariant& value);

// The segmented picker's selection rules, as the QML type `SegmentSelection`.
// It keeps no selection of its own: `value` is the caller's (bound from
// outside, so an outside change moves the thumb), and a click only reports the
// option's value through `chosen`, every time, even when it is the current
// one; the caller writes it back.
class SegmentSelection : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantList values READ values WRITE setValues NOTIFY valuesChanged)
  Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged)
  Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)

 public:
  using QObject::QObject;

  QVariantList values() const { return values_; }
  void setValues(const QVariantList& values);
  QVariant value() const { return value_; }
  void setValue(const QVariant& value);
  int selectedIndex() const { return selectedIndex_; }

  // A click on the segment at `index`; out-of-range clicks are ignored.
  Q_INVOKABLE void choose(int index);

 signals:
  void valuesChanged();
  void valueChanged();
  void selectedIndexChanged();
  void chosen(const QVariant& value);

 private:
  void update();

  QVariantList values_;
  QVariant value_;
  int selectedIndex_ = -1;
};

}  // namespace zelvo::ui
