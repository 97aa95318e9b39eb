// The application picker's icons: what a desktop entry's Icon= names, found
// in the icon theme or as a file, and nothing for what cannot be found.
#include "sheets/app_icon_provider.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QTemporaryDir>

namespace zelvo::ui {
namespace {

// Icons need a GUI application; the tables run without a window.
void ensureGuiApplication() {
  if (QCoreApplication::instance()) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "ui_sheets_logic_test";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);
}

QString writeIcon(const QString& path, QColor colour) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QImage image(48, 48, QImage::Format_ARGB32);
  image.fill(colour);
  EXPECT_TRUE(image.save(path)) << path.toStdString();
  return path;
}

TEST(ApplicationIcon, FromTheThemeOrAFileElseNothing) {
  ensureGuiApplication();
  QTemporaryDir dir;
  // A small icon theme of our own, as a desktop's theme lays icons out.
  const QString theme = dir.filePath(QStringLiteral("icons/zelvo-test"));
  QDir().mkpath(theme);
  QFile index(theme + QStringLiteral("/index.theme"));
  ASSERT_TRUE(index.open(QIODevice::WriteOnly));
  index.write("[Icon Theme]\nName=zelvo-test\nDirectories=48x48/apps\n\n"
              "[48x48/apps]\nSize=48\nContext=Applications\nType=Fixed\n");
  index.close();
  writeIcon(theme + QStringLiteral("/48x48/apps/org.example.Editor.png"), Qt::red);
  const QString file = writeIcon(dir.filePath(QStringLiteral("Tool.png")), Qt::blue);
  QIcon::setThemeSearchPaths({dir.filePath(QStringLiteral("icons"))});
  QIcon::setThemeName(QStringLiteral("zelvo-test"));

  const QImage themed = applicationIconImage(QStringLiteral("org.example.Editor"), 32);
  ASSERT_FALSE(themed.isNull());
  EXPECT_EQ(themed.size(), QSize(32, 32));
  EXPECT_EQ(QColor(themed.pixel(16, 16)), QColor(Qt::red));

  const QImage fromFile = applicationIconImage(file, 64);
  ASSERT_FALSE(fromFile.isNull());
  EXPECT_EQ(QColor(fromFile.pixel(10, 10)), QColor(Qt::blue));

  for (const QString& missing : {QString(), QStringLiteral("org.example.Missing"),
                                 QStringLiteral("icons/zelvo-test/48x48/apps/org.example.Editor.png"),
                                 dir.filePath(QStringLiteral("nothing.png")), dir.path()}) {
    EXPECT_TRUE(applicationIconImage(missing, 32).isNull()) << missing.toStdString();
  }

  // The provider reads the percent-encoded name of its image URL.
  AppIconProvider provider;
  QSize size;
  const QImage provided = provider.requestImage(QString::fromUtf8(QUrl::toPercentEncoding(file)),
                                                &size, QSize(40, 40));
  EXPECT_EQ(size, QSize(40, 40));
  EXPECT_FALSE(provided.isNull());
}

}  // namespace
}  // namespace zelvo::ui
