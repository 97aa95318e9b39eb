// The sheets' QR codes, read back by an independent reader (zbarimg).
#include "sheets/qr_image_provider.hpp"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

namespace zelvo::ui {
namespace {

QString readBack(const QImage& image) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("code.png"));
  if (!image.save(path)) return {};
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  if (!zbar.waitForFinished(60000)) return {};
  return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

TEST(QrCodeImage, WholeModulesWithinTheSize) {
  const struct {
    const char* text;
    int dimension;
    int side;  // modules (quiet zone included) times the whole scale
  } cases[] = {
      // 25 modules + 8 of quiet zone = 33; 168 / 33 = 5
      {"http://192.168.1.20:3333", 168, 165},
      // 29 bytes need version 3: 29 + 8 = 37 modules; 168 / 37 = 4
      {"https://192.168.178.123:53317", 168, 148},
      // below one pixel per module: still one
      {"http://192.168.1.20:3333", 10, 33},
      {"http://192.168.1.20:3333", 0, 33},
      // 50 bytes need version 4: 33 + 8 = 41 modules; 168 / 41 = 4
      {"http://192.168.178.123:53317/?pin=optional&lang=en", 168, 164},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const QImage image = qrCodeImage(QString::fromUtf8(c.text), c.dimension);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), c.side);
    EXPECT_EQ(image.height(), c.side);
    // Quiet zone: the corner is white; hard edges: only black and white.
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        ASSERT_TRUE(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255));
      }
    }
    EXPECT_EQ(readBack(image), QString::fromUtf8(c.text));
  }
}

TEST(QrCodeImage, NothingForWhatCannotBeEncoded) {
  EXPECT_TRUE(qrCodeImage(QString(), 168).isNull());
  // Beyond the largest code at level M.
  EXPECT_TRUE(qrCodeImage(QString(4000, QLatin1Char('x')), 168).isNull());
}

TEST(QrImageProvider, ReadsThePercentEncodedText) {
  QrImageProvider provider;
  QSize size;
  const QImage image = provider.requestImage(
      QStringLiteral("https%3A%2F%2F192.168.178.123%3A53317"), &size, QSize(168, 168));
  EXPECT_EQ(size, image.size());
  EXPECT_EQ(readBack(image), u"https://192.168.178.123:53317");
}

}  // namespace
}  // namespace zelvo::ui
