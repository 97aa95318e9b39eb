#include "component_slot.hpp"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlInfo>

namespace zelvo::ui {

class ComponentSlot::Incubator : public QQmlIncubator {
 public:
  Incubator(ComponentSlot& slot, IncubationMode mode) : QQmlIncubator(mode), slot_(slot) {}

 protected:
  void setInitialState(QObject* object) override { slot_.adopt(object); }
  void statusChanged(Status status) override { slot_.incubated(status); }

 private:
  ComponentSlot& slot_;
};

ComponentSlot::ComponentSlot(QQuickItem* parent) : QQuickItem(parent) {}

ComponentSlot::~ComponentSlot() {
  destroying_ = true;
  clear();
}

void ComponentSlot::setComponent(QQmlComponent* component) {
  if (component_ == component) return;
  component_ = component;
  emit componentChanged();
  reload();
}

void ComponentSlot::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  emit activeChanged();
  reload();
}

void ComponentSlot::setAsynchronous(bool asynchronous) {
  if (asynchronous_ == asynchronous) return;
  asynchronous_ = asynchronous;
  emit asynchronousChanged();
}

void ComponentSlot::componentComplete() {
  QQuickItem::componentComplete();
  reload();
}

void ComponentSlot::clear() {
  if (incubator_) {
    // Stops a making under way and drops what was made of the object so far;
    // an object already made stays, to go below. It may be the incubator
    // that is calling (a handler of loaded() asked for another object), so it
    // is kept until the next clear().
    incubator_->clear();
    spent_ = std::move(incubator_);
  }
  if (!item_) return;
  QObject* old = std::exchange(item_, nullptr);
  if (auto* visual = qobject_cast<QQuickItem*>(old)) {
    visual->setVisible(false);
    visual->setParentItem(nullptr);
  }
  old->deleteLater();
  if (!destroying_) emit itemChanged();
}

void ComponentSlot::reload() {
  if (!isComponentComplete()) return;
  clear();
  if (!active_ || !component_) return;
  // The component is made in the context it was declared in, which is what a
  // component bound to its file requires.
  incubator_ = std::make_unique<Incubator>(
      *this, asynchronous_ ? QQmlIncubator::Asynchronous : QQmlIncubator::AsynchronousIfNested);
  component_->create(*incubator_, component_->creationContext());
}

void ComponentSlot::adopt(QObject* object) {
  // The slot owns the object: the script engine never collects it. An object
  // that is not an item (a popup) finds its window through the slot.
  QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
  object->setParent(this);
  if (auto* visual = qobject_cast<QQuickItem*>(object)) visual->setParentItem(this);
}

void ComponentSlot::incubated(QQmlIncubator::Status status) {
  if (!incubator_) return;
  if (status == QQmlIncubator::Ready) {
    item_ = incubator_->object();
    emit itemChanged();
    emit loaded();
  } else if (status == QQmlIncubator::Error) {
    for (const QQmlError& error : incubator_->errors()) qmlWarning(this) << error.toString();
  }
}

}  // namespace zelvo::ui
