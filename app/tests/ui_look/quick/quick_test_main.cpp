// Qt Quick Tests of the look's controls, with the Zelvo.Ui module.
#include <QQmlEngine>
#include <QtQuickTest>

#include "quick_test_engine.hpp"

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) { zelvo::testing::prepareQuickTestEngine(*engine); }
};

QUICK_TEST_MAIN_WITH_SETUP(zelvo_ui_look, Setup)

#include "quick_test_main.moc"
