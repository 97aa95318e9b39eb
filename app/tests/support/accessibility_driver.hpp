#pragma once
// Drives the views' items as assistive technology does, through Qt's
// accessibility interfaces: the actions an item offers, running them, and the
// texts the tree carries. QML reaches it as `accessibility`
// (addAccessibilityDriver):
//
//   accessibility.press(button)           // true when Press was offered
//   accessibility.toggle(checkBox)
//   accessibility.actionNames(item)       // ["Press", "SetFocus"]
//   accessibility.treeTexts(page)         // every name and description under it

#include <QObject>
#include <QStringList>

class QQmlEngine;
class QQuickItem;

namespace zelvo::testing {

class AccessibilityDriver : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  Q_INVOKABLE QStringList actionNames(QQuickItem* item) const;
  // Runs the item's Press (or Toggle) action; false when it offers none.
  Q_INVOKABLE bool press(QQuickItem* item) const;
  Q_INVOKABLE bool toggle(QQuickItem* item) const;
  // The item's role (a QAccessible::Role) and name as the tree gives them.
  Q_INVOKABLE int role(QQuickItem* item) const;
  Q_INVOKABLE QString name(QQuickItem* item) const;
  // The name, description and value of every node of the tree under `item`
  // (itself included), depth first.
  Q_INVOKABLE QStringList treeTexts(QQuickItem* item) const;
  // The names of the nodes of the tree under `item` (itself included) whose
  // role is `role` (a QAccessible::Role), depth first.
  Q_INVOKABLE QStringList nodeNames(QQuickItem* item, int role) const;

 private:
  bool run(QQuickItem* item, const QString& action) const;
};

void addAccessibilityDriver(QQmlEngine& engine);

}  // namespace zelvo::testing
