// Qt Quick Tests of the main window over the real store on the scripted
// engine (`storeHarness`). The engine gets the Zelvo.Ui module,
// `accessibility` (the window driven as assistive tools drive it) and
// `windowTools`, which drags real drag-and-drop events over a window and saves
// pictures of it.
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQuickTest>

#include <memory>

#include "accessibility_driver.hpp"
#include "store_harness.hpp"
#include "quick_test_engine.hpp"

namespace {

class WindowTools : public QObject {
  Q_OBJECT
 public:
  explicit WindowTools(QObject* parent) : QObject(parent) {}

  // A drag of `urls` (file URLs) and `text` entering `window` and moving to
  // (x, y); the drag stays until dropAt() or leave().
  Q_INVOKABLE bool dragOver(QObject* window, qreal x, qreal y, const QStringList& urls,
                            const QString& text) {
    auto* target = qobject_cast<QQuickWindow*>(window);
    if (!target) return false;
    mime_ = std::make_unique<QMimeData>();
    QList<QUrl> list;
    for (const QString& url : urls) list.append(QUrl(url));
    if (!list.isEmpty()) mime_->setUrls(list);
    if (!text.isEmpty()) mime_->setText(text);
    const QPoint at(qRound(x), qRound(y));
    QDragEnterEvent enter(at, Qt::CopyAction, mime_.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, mime_.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    return move.isAccepted();
  }

  // Drops the drag begun by dragOver(); true when the window accepted it.
  Q_INVOKABLE bool dropAt(QObject* window, qreal x, qreal y) {
    auto* target = qobject_cast<QQuickWindow*>(window);
    if (!target || !mime_) return false;
    QDropEvent drop(QPointF(x, y), Qt::CopyAction, mime_.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    mime_.reset();
    return drop.isAccepted();
  }

  Q_INVOKABLE void leave(QObject* window) {
    auto* target = qobject_cast<QQuickWindow*>(window);
    if (!target) return;
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(target, &leave);
    mime_.reset();
  }

  // Saves a picture of the window's content; the path, or "" on failure.
  Q_INVOKABLE QString saveScreenshot(QObject* window, const QString& name) {
    auto* target = qobject_cast<QQuickWindow*>(window);
    if (!target) return {};
    QString dir = qEnvironmentVariable("ZELVO_SCREENSHOT_DIR");
    if (dir.isEmpty()) dir = temp_.path();
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name);
    return target->grabWindow().save(path, "PNG") ? path : QString();
  }

 private:
  std::unique_ptr<QMimeData> mime_;
  QTemporaryDir temp_;
};

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    zelvo::testing::prepareQuickTestEngine(*engine);
    zelvo::testing::addStoreHarness(*engine);
    zelvo::testing::addAccessibilityDriver(*engine);
    engine->rootContext()->setContextProperty(QStringLiteral("windowTools"),
                                              new WindowTools(engine));
  }
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(zelvo_ui_main, Setup)

#include "quick_test_main.moc"
