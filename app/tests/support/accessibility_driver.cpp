#include "accessibility_driver.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

namespace zelvo::testing {

namespace {

QAccessibleInterface* interfaceOf(QQuickItem* item) {
  return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}

void collect(QAccessibleInterface* node, QStringList& out, int depth) {
  if (!node || depth > 64) return;
  for (const auto kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value}) {
    const QString text = node->text(kind);
    if (!text.isEmpty()) out.append(text);
  }
  for (int i = 0; i < node->childCount(); ++i) collect(node->child(i), out, depth + 1);
}

void collectNames(QAccessibleInterface* node, int role, QStringList& out, int depth) {
  if (!node || depth > 64) return;
  if (int(node->role()) == role) out.append(node->text(QAccessible::Name));
  for (int i = 0; i < node->childCount(); ++i) collectNames(node->child(i), role, out, depth + 1);
}

}  // namespace

QStringList AccessibilityDriver::actionNames(QQuickItem* item) const {
  QAccessibleInterface* iface = interfaceOf(item);
  if (!iface || !iface->actionInterface()) return {};
  return iface->actionInterface()->actionNames();
}

bool AccessibilityDriver::run(QQuickItem* item, const QString& action) const {
  QAccessibleInterface* iface = interfaceOf(item);
  if (!iface || !iface->actionInterface()) return false;
  if (!iface->actionInterface()->actionNames().contains(action)) return false;
  iface->actionInterface()->doAction(action);
  return true;
}

bool AccessibilityDriver::press(QQuickItem* item) const {
  return run(item, QAccessibleActionInterface::pressAction());
}

bool AccessibilityDriver::toggle(QQuickItem* item) const {
  return run(item, QAccessibleActionInterface::toggleAction());
}

int AccessibilityDriver::role(QQuickItem* item) const {
  QAccessibleInterface* iface = interfaceOf(item);
  return iface ? int(iface->role()) : -1;
}

QString AccessibilityDriver::name(QQuickItem* item) const {
  QAccessibleInterface* iface = interfaceOf(item);
  return iface ? iface->text(QAccessible::Name) : QString();
}

QStringList AccessibilityDriver::treeTexts(QQuickItem* item) const {
  QStringList out;
  collect(interfaceOf(item), out, 0);
  return out;
}

QStringList AccessibilityDriver::nodeNames(QQuickItem* item, int role) const {
  QStringList out;
  collectNames(interfaceOf(item), role, out, 0);
  return out;
}

void addAccessibilityDriver(QQmlEngine& engine) {
  engine.rootContext()->setContextProperty(QStringLiteral("accessibility"),
                                           new AccessibilityDriver(&engine));
}

}  // namespace zelvo::testing
