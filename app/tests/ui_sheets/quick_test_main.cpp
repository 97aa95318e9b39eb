// Qt Quick Tests of the sheets. The engine gets the Zelvo.Ui module with its
// image providers, as the application's does, the real store over the
// scripted engine (`storeHarness`), and a few tools the tests use to check
// what they saw, and to drive the views as assistive tools do.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSet>
#include <QVariantMap>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQuickTest>

#include "store_harness.hpp"
#include "quick_test_engine.hpp"

namespace {

class SheetTools : public QObject {
  Q_OBJECT
 public:
  explicit SheetTools(QObject* parent) : QObject(parent) {}

  Q_INVOKABLE QString tempPath(const QString& name) const { return dir_.filePath(name); }

  // The text zbarimg reads from the image, empty when it reads none.
  Q_INVOKABLE QString decodeQr(const QString& path) const {
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!zbar.waitForFinished(30000)) return {};
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
  }

  // Where screenshots go: ZELVO_SCREENSHOT_DIR, else the temporary folder.
  Q_INVOKABLE QString screenshotPath(const QString& name) const {
    const QString dir = qEnvironmentVariable("ZELVO_SCREENSHOT_DIR");
    if (dir.isEmpty()) return tempPath(name);
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
  }

  // What a screenshot shows inside `area` (the whole image when empty): the
  // number of distinct colours, and how many pixels are dark (grey < 80) or
  // light (grey > 175). A blank or unrendered area has one or two colours.
  Q_INVOKABLE QVariantMap inspectImage(const QString& path, const QRectF& area) const {
    const QImage image = QImage(path).convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) return {};
    const QRect r = area.isEmpty() ? image.rect() : area.toAlignedRect().intersected(image.rect());
    QSet<QRgb> colours;
    int dark = 0, light = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) {
        const QRgb p = image.pixel(x, y);
        colours.insert(p);
        const int grey = qGray(p);
        dark += grey < 80;
        light += grey > 175;
      }
    }
    return {{QStringLiteral("colours"), static_cast<int>(colours.size())},
            {QStringLiteral("dark"), dark},
            {QStringLiteral("light"), light},
            {QStringLiteral("width"), image.width()},
            {QStringLiteral("height"), image.height()}};
  }

  // Writes a small square icon (PNG) at `path`.
  Q_INVOKABLE bool writeIcon(const QString& path) const {
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(QColor(0, 122, 255));
    return image.save(path);
  }

  // Writes `text` to a file at `path`.
  Q_INVOKABLE bool writeFile(const QString& path, const QString& text) const {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
  }

  // Runs the accessibility action ("Press", "Toggle") of the item as AT-SPI
  // does; false when the item offers no such action.
  Q_INVOKABLE bool accessibleAction(QObject* item, const QString& action) const {
    QAccessibleInterface* node = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    if (!node || !node->actionInterface()) return false;
    const QString name = action == QLatin1String("Toggle") ? QAccessibleActionInterface::toggleAction()
                                                           : QAccessibleActionInterface::pressAction();
    if (!node->actionInterface()->actionNames().contains(name)) return false;
    node->actionInterface()->doAction(name);
    return true;
  }

  // Every name and description of the shown nodes below the item in the
  // accessibility tree (the item's own included): what a screen reader can
  // read of it.
  Q_INVOKABLE QStringList accessibleTexts(QObject* item) const {
    QStringList texts;
    if (QAccessibleInterface* node = item ? QAccessible::queryAccessibleInterface(item) : nullptr) {
      collect(node, texts, 0);
    }
    return texts;
  }

  // The role (QAccessible::Role) and name of the accessibility node of the
  // nearest dialog around the item: what a screen reader says the item is in.
  Q_INVOKABLE QVariantMap enclosingDialog(QObject* item) const {
    // The first item up from `item` that is in the tree, then up the tree.
    auto* quickItem = qobject_cast<QQuickItem*>(item);
    QAccessibleInterface* start = nullptr;
    for (; quickItem && !start; quickItem = quickItem->parentItem()) {
      start = QAccessible::queryAccessibleInterface(quickItem);
    }
    for (QAccessibleInterface* node = start; node; node = node->parent()) {
      if (node->role() == QAccessible::Dialog) {
        return {{QStringLiteral("role"), int(node->role())},
                {QStringLiteral("name"), node->text(QAccessible::Name)}};
      }
    }
    return {};
  }

 private:
  static void collect(QAccessibleInterface* node, QStringList& texts, int depth) {
    if (depth > 64 || node->state().invisible) return;
    for (const auto kind : {QAccessible::Name, QAccessible::Description}) {
      const QString text = node->text(kind);
      if (!text.isEmpty()) texts.append(text);
    }
    for (int i = 0; i < node->childCount(); ++i) {
      if (QAccessibleInterface* child = node->child(i)) collect(child, texts, depth + 1);
    }
  }

  QTemporaryDir dir_;
};

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    zelvo::testing::prepareQuickTestEngine(*engine);
    zelvo::testing::addStoreHarness(*engine);
    engine->rootContext()->setContextProperty(QStringLiteral("sheetTools"), new SheetTools(engine));
  }
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(zelvo_ui_sheets, Setup)

#include "quick_test_main.moc"
