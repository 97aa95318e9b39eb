// The look's buttons and the settings' switch as assistive tools drive them:
// each control's accessibility action does what a click does, and a disabled
// control does nothing.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "zelvo_ui.hpp"

namespace {

// Loads one QML window of controls and drives them through Qt's accessibility interfaces instead
// of through mouse events. Each control's handler raises one of two counters on the window, clicks
// or toggles, and the tests read those counters back to see whether an action reached its handler.
// SetUp builds a new engine and window for each test, so both counters start at 0.
constexpr char kControls[] = R"(
import QtQuick
import Zelvo.Ui
Window {
    width: 600; height: 400; visible: true
    property int clicks: 0
    property int toggles: 0
    Column {
        PrimaryCapsuleButton { objectName: "primary"; text: "Accept"; onClicked: clicks++ }
        SecondaryCapsuleButton { objectName: "secondary"; text: "Decline"; onClicked: clicks++ }
        TactileButton { objectName: "tactile"; text: "Remove"; onClicked: clicks++ }
        UrlCopyPill { objectName: "urlPill"; url: "http://10.0.0.2:53317"; onCopy: clicks++ }
        OnlineStatusPill { objectName: "statusPill"; isOnline: true; port: 53317
                           strings: ({ online: "Online", offline: "Offline" }); onTap: clicks++ }
        SidebarNavButton { objectName: "navButton"; title: "Send"; onClicked: clicks++ }
        PrimaryCapsuleButton { objectName: "disabled"; text: "Off"; enabled: false; onClicked: clicks++ }
        SettingsSwitch { objectName: "switch"; onToggled: toggles++ }
    }
}
)";

class AccessibilityActions : public testing::Test {
 protected:
  // The assertions are fatal, and googletest skips the test body after a fatal failure here, so
  // the tests can use window_ without a null check.
  void SetUp() override {
    zelvo::ui::prepareEngine(engine_);
    engine_.loadData(kControls);
    ASSERT_FALSE(engine_.rootObjects().isEmpty());
    window_ = qobject_cast<QQuickWindow*>(engine_.rootObjects().constFirst());
    ASSERT_NE(window_, nullptr);
  }

  // Runs the named accessibility action of the item, as AT-SPI does.
  bool act(const char* objectName, const QString& action) {
    // True means only that the control was found and its action offered and invoked; whether
    // anything happened must be read from the counters. The disabled button depends on that
    // difference.
    auto* item = window_->findChild<QQuickItem*>(QLatin1String(objectName));
    if (!item) return false;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
    if (!iface || !iface->actionInterface()) return false;
    if (!iface->actionInterface()->actionNames().contains(action)) return false;
    iface->actionInterface()->doAction(action);
    return true;
  }

  // A misspelt name reads as 0, because an unknown property gives an invalid QVariant.
  int counter(const char* name) const { return window_->property(name).toInt(); }

  QQmlApplicationEngine engine_;
  // Borrowed: the engine owns the root object and deletes it.
  QQuickWindow* window_ = nullptr;
};

TEST_F(AccessibilityActions, PressDoesWhatAClickDoes) {
  int expected = 0;
  for (const char* name : {"primary", "secondary", "tactile", "urlPill", "statusPill", "navButton"}) {
    ASSERT_TRUE(act(name, QAccessibleActionInterface::pressAction())) << name;
    EXPECT_EQ(counter("clicks"), ++expected) << name;
  }
  // The press is still offered and run here, so the count staying at 6 shows that the control
  // itself ignored it.
  ASSERT_TRUE(act("disabled", QAccessibleActionInterface::pressAction()));
  EXPECT_EQ(counter("clicks"), expected) << "a disabled button does nothing";
}

TEST_F(AccessibilityActions, ToggleFlipsTheSwitch) {
  auto* toggle = window_->findChild<QQuickItem*>(QStringLiteral("switch"));
  ASSERT_NE(toggle, nullptr);
  ASSERT_TRUE(act("switch", QAccessibleActionInterface::toggleAction()));
  // The counter shows that the handler ran and checked shows the resulting state: 1 and true, then
  // 2 and false.
  EXPECT_EQ(counter("toggles"), 1);
  EXPECT_TRUE(toggle->property("checked").toBool());
  ASSERT_TRUE(act("switch", QAccessibleActionInterface::toggleAction()));
  EXPECT_EQ(counter("toggles"), 2);
  EXPECT_FALSE(toggle->property("checked").toBool());
}

}  // namespace

// The platform is set first because QGuiApplication chooses its platform plugin while it is
// constructed.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
