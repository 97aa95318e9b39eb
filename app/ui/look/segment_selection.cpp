/*
 * Works out which segment is selected from the caller's value. Each setter that changes something
 * announces it and then runs update, which searches again and signals only when the index moves;
 * choose leaves the selection alone.
 */
#include "segment_selection.hpp"

namespace zelvo::ui {

void SegmentOption::setValue(const QVariant& value) {
  // QVariant's == converts between number types, so int 1 equals double 1.0; the type check still
  // lets that change through.
  if (value_ == value && value_.metaType() == value.metaType()) return;
  value_ = value;
  emit valueChanged();
}

void SegmentOption::setTitle(const QString& title) {
  if (title_ == title) return;
  title_ = title;
  emit titleChanged();
}

void SegmentOption::setIcon(const QString& icon) {
  if (icon_ == icon) return;
  icon_ = icon;
  emit iconChanged();
}

int segmentIndex(const QVariantList& optionValues, const QVariant& value) {
  if (!value.isValid() || value.isNull()) return -1;
  for (qsizetype i = 0; i < optionValues.size(); ++i) {
    if (optionValues[i] == value) return static_cast<int>(i);
  }
  return -1;
}

void SegmentSelection::setValues(const QVariantList& values) {
  if (values_ == values) return;
  values_ = values;
  // Handlers of this signal still read the old selectedIndex.
  emit valuesChanged();
  update();
}

void SegmentSelection::setValue(const QVariant& value) {
  if (value_ == value && value_.metaType() == value.metaType()) return;
  value_ = value;
  emit valueChanged();
  update();
}

void SegmentSelection::choose(int index) {
  if (index < 0 || index >= values_.size()) return;
  emit chosen(values_[index]);
}

void SegmentSelection::update() {
  const int index = segmentIndex(values_, value_);
  if (index == selectedIndex_) return;
  selectedIndex_ = index;
  emit selectedIndexChanged();
}

}  // namespace zelvo::ui
