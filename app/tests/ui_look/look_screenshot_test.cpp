// Runs the look gallery in light and dark, material and plain, keeps its
// screenshots, and checks that each one shows content and that the palette's
// emerald and the emblem's radar arcs are where they belong.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRectF>
#include <QSet>
#include <cmath>
#include <numbers>

namespace {

struct Look {
  bool dark;
  bool glass;
  const char* name;
};

const Look kLooks[] = {
    {false, true, "light-material"},
    {true, true, "dark-material"},
    {false, false, "light-plain"},
    {true, false, "dark-plain"},
};

const QColor kEmerald(24, 178, 84);
const QColor kEmeraldSoftDark(34, 197, 94);

struct Shot {
  QImage image;
  QJsonObject probes;
};

Shot takeShot(const Look& look) {
  QDir().mkpath(QStringLiteral(ZELVO_SCREENSHOT_DIR));
  const QString base = QStringLiteral(ZELVO_SCREENSHOT_DIR "/gallery-") + QLatin1String(look.name);
  QStringList args{QStringLiteral("--screenshot"), base + QStringLiteral(".png"),
                   QStringLiteral("--probes"), base + QStringLiteral(".json")};
  if (look.dark) args << QStringLiteral("--dark");
  if (!look.glass) args << QStringLiteral("--plain");
  QFile::remove(base + QStringLiteral(".png"));

  QProcess gallery;
  gallery.setProcessChannelMode(QProcess::ForwardedChannels);
  // The GL driver under Xvfb leaves a few blocks behind in a library it has
  // unloaded by the time the leak check runs, where no suppression can name
  // them; the look's own C++ is leak-checked by the table and Quick tests.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0:strict_string_checks=0"));
  // Without fast unwinding the driver's threads stall under the sanitizer.
  env.remove(QStringLiteral("LSAN_OPTIONS"));
  gallery.setProcessEnvironment(env);
  gallery.start(QStringLiteral(ZELVO_GALLERY), args);
  // A hang is ended by the gallery's own exit timer; this wait only bounds it.
  const bool finished = gallery.waitForFinished(120000);
  EXPECT_TRUE(finished);
  EXPECT_EQ(gallery.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(gallery.exitCode(), 0);

  Shot shot;
  shot.image = QImage(base + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
  QFile probes(base + QStringLiteral(".json"));
  if (probes.open(QIODevice::ReadOnly)) shot.probes = QJsonDocument::fromJson(probes.readAll()).object();
  return shot;
}

QRectF probe(const Shot& shot, const char* name) {
  const QJsonArray r = shot.probes.value(QLatin1String(name)).toArray();
  if (r.size() != 4) return {};
  return {r[0].toDouble(), r[1].toDouble(), r[2].toDouble(), r[3].toDouble()};
}

QColor pixel(const QImage& image, QPointF at) {
  return image.pixelColor(static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
}

int distance(const QColor& a, const QColor& b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                   std::abs(a.blue() - b.blue())});
}

// Green clearly above red and blue: one of the emerald shades, possibly
// translucent over the background.
bool greenish(const QColor& c, int margin) {
  return c.green() - c.red() >= margin && c.green() - c.blue() >= margin / 2;
}

std::string describe(const QColor& c) {
  return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()).toStdString();
}

class GalleryScreenshot : public testing::TestWithParam<Look> {};

TEST_P(GalleryScreenshot, ShowsTheComponentsInTheirColours) {
  const Look& look = GetParam();
  const Shot shot = takeShot(look);
  ASSERT_FALSE(shot.image.isNull()) << "no screenshot";
  const QImage& image = shot.image;
  EXPECT_GE(image.width(), 900);
  EXPECT_GE(image.height(), 800);

  // Not blank: a real picture has many colours, and both light and dark ones.
  QSet<QRgb> colours;
  int darkPixels = 0, lightPixels = 0;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      const QRgb p = image.pixel(x, y);
      colours.insert(p);
      const int grey = qGray(p);
      if (grey < 80) ++darkPixels;
      if (grey > 175) ++lightPixels;
    }
  }
  EXPECT_GT(colours.size(), 500) << "too few colours: blank or unrendered";
  EXPECT_GT(darkPixels, 300);
  EXPECT_GT(lightPixels, 300);

  // The scheme's background at the window's corner.
  const QColor corner = image.pixelColor(2, image.height() - 3);
  if (look.dark) {
    EXPECT_LT(corner.lightness(), 80) << describe(corner);
  } else {
    EXPECT_GT(corner.lightness(), 230) << describe(corner);
  }

  // The icon badge is solid emerald in every look, away from its symbol.
  const QRectF badge = probe(shot, "badge");
  ASSERT_FALSE(badge.isEmpty());
  for (const QPointF at : {QPointF(badge.left() + 3, badge.center().y()),
                           QPointF(badge.center().x(), badge.bottom() - 3)}) {
    const QColor c = pixel(image, at);
    EXPECT_LE(distance(c, kEmerald), 3) << "badge " << describe(c);
  }

  // The online pill's dot is the dark-scheme emerald in both schemes.
  const QRectF pill = probe(shot, "onlinePill");
  ASSERT_FALSE(pill.isEmpty());
  const QColor dot = pixel(image, QPointF(pill.left() + 14 + 4.5, pill.center().y()));
  EXPECT_LE(distance(dot, kEmeraldSoftDark), 8) << "status dot " << describe(dot);

  // The emblem (120 points, online, arcs at rest): the mark's disc left of the
  // document card is emerald (solid in the plain look, the glass gradient
  // through emerald otherwise).
  const QRectF emblem = probe(shot, "emblem");
  ASSERT_FALSE(emblem.isEmpty());
  const double size = emblem.width();
  const QPointF c = emblem.center();
  const double markRadius = 0.37 * size;
  const QColor disc = pixel(image, QPointF(c.x() - 0.7 * markRadius, c.y()));
  if (look.glass) {
    EXPECT_LE(distance(disc, kEmerald), 40) << "glass disc " << describe(disc);
  } else {
    EXPECT_LE(distance(disc, kEmerald), 3) << "plain disc " << describe(disc);
  }
  // The card itself is white.
  const QColor card = pixel(image, QPointF(c.x() - 0.3 * markRadius, c.y() - 0.35 * markRadius));
  EXPECT_GT(card.lightness(), 235) << "card " << describe(card);

  // Radar arcs at angle 0: the first from -85 to 12 degrees, the second from
  // 115 to 185 (clockwise on screen); nothing green in the gaps.
  const double ring = 0.455 * size;
  auto onRing = [&](double degrees) {
    const double radians = degrees * std::numbers::pi / 180.0;
    return pixel(image, QPointF(c.x() + ring * std::cos(radians), c.y() + ring * std::sin(radians)));
  };
  for (const double degrees : {-70.0, -36.0, 0.0}) {
    EXPECT_TRUE(greenish(onRing(degrees), 40)) << "arc 1 at " << degrees << " " << describe(onRing(degrees));
  }
  for (const double degrees : {130.0, 150.0, 170.0}) {
    EXPECT_TRUE(greenish(onRing(degrees), 12)) << "arc 2 at " << degrees << " " << describe(onRing(degrees));
  }
  for (const double degrees : {50.0, 80.0, 230.0, 250.0}) {
    EXPECT_FALSE(greenish(onRing(degrees), 12)) << "gap at " << degrees << " " << describe(onRing(degrees));
  }
}

INSTANTIATE_TEST_SUITE_P(Looks, GalleryScreenshot, testing::ValuesIn(kLooks),
                         [](const testing::TestParamInfo<Look>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
