#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlIncubator>
#include <QQuickItem>

#include <memory>

namespace zelvo::ui {

// Holds one object made from `component` while `active`, as a Loader does; a
// new component or `active` going false takes the object away. Qt 6.4's
// Loader refuses components bound to the file that declares them
// (`pragma ComponentBehavior: Bound`), which the typed views need; the slot
// makes them in the context they were declared in.
//
// With `asynchronous`, the object is made in the background, in slices
// between frames, and `item` stays null until it is whole. Otherwise it is
// made at once, unless the slot itself is being made in the background, in
// which case it is finished with the object around it.
//
// The object made is a visual child of the slot; the slot does not size it.
class ComponentSlot : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQmlComponent* component READ component WRITE setComponent NOTIFY componentChanged)
  Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
  Q_PROPERTY(bool asynchronous READ isAsynchronous WRITE setAsynchronous NOTIFY
                 asynchronousChanged)
  // The object made, or null.
  Q_PROPERTY(QObject* item READ item NOTIFY itemChanged)

 public:
  explicit ComponentSlot(QQuickItem* parent = nullptr);
  ~ComponentSlot() override;

  QQmlComponent* component() const { return component_; }
  void setComponent(QQmlComponent* component);
  bool isActive() const { return active_; }
  void setActive(bool active);
  bool isAsynchronous() const { return asynchronous_; }
  void setAsynchronous(bool asynchronous);
  QObject* item() const { return item_; }

 signals:
  void componentChanged();
  void activeChanged();
  void asynchronousChanged();
  void itemChanged();
  // A new object was made.
  void loaded();

 protected:
  void componentComplete() override;

 private:
  class Incubator;
  friend class Incubator;

  void reload();
  // Takes the object away and stops a making under way.
  void clear();
  void adopt(QObject* object);
  void incubated(QQmlIncubator::Status status);

  QPointer<QQmlComponent> component_;
  bool active_ = true;
  bool asynchronous_ = false;
  bool destroying_ = false;
  QObject* item_ = nullptr;
  std::unique_ptr<Incubator> incubator_;
  std::unique_ptr<Incubator> spent_;
};

}  // namespace zelvo::ui
