// Table tests of the look system's pure rules: the icon mapping, the emblem's
// geometry, the segmented picker's selection, and the button states.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QRawFont>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <cmath>
#include <optional>

#include "look/emblem_geometry.hpp"
#include "look/icon_mapping.hpp"
#include "look/look_rules.hpp"
#include "look/segment_selection.hpp"
#include "look/shadow_image_provider.hpp"
#include "look/window_presence.hpp"

namespace zelvo::ui {
namespace {

// Holds the look's rules to fixed tables and worked figures: each test feeds inputs to a function
// or a small object and compares the result with a row written out by hand. Most rules are plain
// functions of their arguments, so their rows are independent. The segment selection and the
// window presence keep state instead, and their tests depend on the order of calls and count
// signals with a spy. The glyph test and the window test need the application object that main
// builds first.
TEST(IconMapping, FileSymbols) {
  const struct {
    const char* type;
    const char* symbol;
  } cases[] = {
      {"image", "photo.fill"},
      {"IMAGE", "photo.fill"},
      {"Image", "photo.fill"},
      {"video", "video.fill"},
      {"pdf", "doc.richtext.fill"},
      {"PDF", "doc.richtext.fill"},
      {"text", "text.alignleft"},
      {"apk", "app.badge.fill"},
      {"other", "doc.fill"},
      // Only the exact type words count: a MIME type or a padded word is
      // something else.
      {"image/png", "doc.fill"},
      {" image", "doc.fill"},
      {"image ", "doc.fill"},
      {"", "doc.fill"},
      {"document", "doc.fill"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fileSymbol(QString::fromUtf8(c.type)), QString::fromUtf8(c.symbol)) << c.type;
  }
}

// Letter case is ignored but spaces are not, so "MOBILE" gives the phone and " mobile" the
// fallback. An absent type, an empty one and an unknown word such as "tablet" all end at the same
// laptop symbol.
TEST(IconMapping, DeviceSymbols) {
  const struct {
    std::optional<const char*> type;
    const char* symbol;
  } cases[] = {
      {std::nullopt, "laptopcomputer"},
      {"mobile", "iphone"},
      {"MOBILE", "iphone"},
      {"desktop", "desktopcomputer"},
      {"DESKTOP", "desktopcomputer"},
      {"web", "globe"},
      {"server", "server.rack"},
      {"headless", "terminal.fill"},
      {"HEADLESS", "terminal.fill"},
      {"laptop", "laptopcomputer"},
      {"tablet", "laptopcomputer"},
      {"", "laptopcomputer"},
      {" mobile", "laptopcomputer"},
  };
  for (const auto& c : cases) {
    // Keeps an absent type as nullopt instead of turning it into an empty string, so both ways
    // into the fallback are tried.
    const std::optional<QString> type =
        c.type ? std::optional<QString>(QString::fromUtf8(*c.type)) : std::nullopt;
    EXPECT_EQ(deviceSymbol(type), QString::fromUtf8(c.symbol)) << (c.type ? *c.type : "(absent)");
  }
}

TEST(IconMapping, AbsentDeviceTypeFromQml) {
  // The models hand an absent type over as "".
  const IconMapping mapping;
  EXPECT_EQ(mapping.deviceSymbol(QString()), u"laptopcomputer");
  EXPECT_EQ(mapping.deviceSymbol(QStringLiteral("Server")), u"server.rack");
}

// Every symbol the mapping can give, and every other name in the glyph table,
// is drawn by a glyph that the bundled symbol font really has.
TEST(IconMapping, EverySymbolHasAGlyphInTheFont) {
  const QRawFont font(QStringLiteral(":/Zelvo/Ui/fonts/MaterialIcons-Regular.ttf"), 24);
  ASSERT_TRUE(font.isValid());
  // The mapping's own results are added to the table's names, so a symbol that the mapping returns
  // but the table lacks fails at hasSymbol. Names that occur twice are merely checked twice.
  QStringList names = knownSymbols();
  for (const char* type : {"image", "video", "pdf", "text", "apk", "other"}) {
    names << fileSymbol(QString::fromLatin1(type));
  }
  names << deviceSymbol(std::nullopt);
  for (const char* type : {"mobile", "desktop", "web", "server", "headless"}) {
    names << deviceSymbol(QString::fromLatin1(type));
  }
  for (const QString& name : names) {
    EXPECT_TRUE(hasSymbol(name)) << name.toStdString();
    const QString glyph = symbolGlyph(name);
    // Fatal, because the next line reads at(0), which an empty string does not have. It also holds
    // each glyph to a single UTF-16 unit, the only one the font is asked about.
    ASSERT_EQ(glyph.size(), 1);
    EXPECT_TRUE(font.supportsCharacter(glyph.at(0))) << name.toStdString();
  }
  // A name nobody mapped still shows something.
  EXPECT_FALSE(hasSymbol(QStringLiteral("no.such.symbol")));
  EXPECT_TRUE(font.supportsCharacter(symbolGlyph(QStringLiteral("no.such.symbol")).at(0)));
}

// The shadow's nine-patch: its size follows corner and blur, its middle (under
// the shape) is darkest, it fades outwards to nothing at its corners, and it
// is the same on every side.
TEST(ShadowNinePatch, ShapeAndFade) {
  struct Case {
    int radius;
    int blur;
  };
  for (const Case c : {Case{12, 22}, Case{18, 5}, Case{0, 3}, Case{30, 8}}) {
    SCOPED_TRACE(::testing::Message() << c.radius << "/" << c.blur);
    const QImage image = zelvo::ui::shadowNinePatch(c.radius, c.blur, QColor(0, 0, 0, 51));
    // The margin is three times the blur on each side of the corner radius, and the extra 1 gives
    // an odd side with one true middle pixel. For 12/22 that is 2 * (12 + 66) + 1 = 157, with the
    // middle at index 78.
    const int side = 2 * (c.radius + 3 * c.blur) + 1;
    ASSERT_EQ(image.size(), QSize(side, side));
    const int middle = side / 2;
    const auto alpha = [&image](int x, int y) { return qAlpha(image.pixel(x, y)); };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_GT(alpha(middle, middle), 0);
    // 51 is the alpha of the colour passed in, so the blur may weaken the shadow but never make it
    // stronger than asked.
    EXPECT_LE(alpha(middle, middle), 51);
    int last = 0;
    // Walks from the left edge to the middle. Alpha may stay level but not drop on the way in, and
    // each pixel must equal its mirror image, both across and down.
    for (int x = 0; x <= middle; ++x) {
      EXPECT_GE(alpha(x, middle), last) << x;
      last = alpha(x, middle);
      EXPECT_EQ(image.pixel(x, middle), image.pixel(side - 1 - x, middle)) << x;
      EXPECT_EQ(image.pixel(middle, x), image.pixel(middle, side - 1 - x)) << x;
    }
  }
  // With no corner and no blur the formula leaves 2 * 0 + 1 = 1 pixel.
  EXPECT_EQ(zelvo::ui::shadowNinePatch(0, 0, Qt::black).size(), QSize(1, 1));
}

// The address is radius/blur/colour with exactly three parts. A missing, extra or unreadable part
// gives a null image, not a default shadow. The size must also be reported through the pointer, as
// 157 by 157 for 12/22.
TEST(ShadowNinePatch, ProviderReadsItsAddress) {
  zelvo::ui::ShadowImageProvider provider;
  QSize size;
  EXPECT_EQ(provider.requestImage(QStringLiteral("12/22/33000000"), &size, {}).size(),
            QSize(157, 157));
  EXPECT_EQ(size, QSize(157, 157));
  for (const char* bad : {"", "12/22", "a/22/33000000", "12/b/33000000", "12/22/nocolour",
                          "12/22/33000000/extra"}) {
    EXPECT_TRUE(provider.requestImage(QString::fromLatin1(bad), &size, {}).isNull()) << bad;
  }
  // Out-of-range figures are held to the largest shadow drawn.
  EXPECT_LE(provider.requestImage(QStringLiteral("100000/100000/ff000000"), &size, {}).width(),
            2 * (512 + 3 * 64) + 1);
}

// Two sizes switch the layers: the glow starts at 60, and the disc and arcs at 70. The disc also
// needs glass and the arcs need online, while the glow needs neither. At 70 the mark's share drops
// from 0.41 to 0.37, so the mark gets smaller there: 0.41 * 69 = 28.29 but 0.37 * 70 = 25.9. The
// ring keeps its 0.455 share at every size tested.
TEST(EmblemGeometry, LayersBySize) {
  const struct {
    double size;
    bool glass;
    bool online;
    double markRadius;
    bool glow, disc, arcs;
  } cases[] = {
      {59, true, true, 0.41 * 59, false, false, false},
      {60, true, true, 0.41 * 60, true, false, false},
      {69, true, true, 0.41 * 69, true, false, false},
      {70, true, true, 0.37 * 70, true, true, true},
      {70, false, true, 0.37 * 70, true, false, true},
      {70, true, false, 0.37 * 70, true, true, false},
      {70, false, false, 0.37 * 70, true, false, false},
      {59, true, false, 0.41 * 59, false, false, false},
      {122, true, true, 0.37 * 122, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " glass " << c.glass << " online "
                                    << c.online);
    const EmblemLayout l = emblemLayout(c.size, c.glass, c.online);
    EXPECT_DOUBLE_EQ(l.markRadius, c.markRadius);
    EXPECT_DOUBLE_EQ(l.ringRadius, 0.455 * c.size);
    EXPECT_EQ(l.glow, c.glow);
    EXPECT_EQ(l.disc, c.disc);
    EXPECT_EQ(l.arcs, c.arcs);
    EXPECT_DOUBLE_EQ(l.glowDiameter, 1.85 * c.markRadius);
    EXPECT_DOUBLE_EQ(l.glowBlur, 0.08 * c.size);
    EXPECT_DOUBLE_EQ(l.glowOffsetY, 0.035 * c.size);
    EXPECT_DOUBLE_EQ(l.discDiameter, 0.91 * c.size);
  }
}

// Positions follow the canvas centre and the mark radius R, while stroke widths follow the canvas
// width. With R = 37 the disc starts at 50 - 37 = 13 and is 74 wide.
TEST(EmblemGeometry, MarkShapes) {
  // A 100-point canvas with R = 37 (the mark of a 100-point emblem).
  const MarkGeometry g = markGeometry(QSizeF(100, 100), 37, true);
  EXPECT_EQ(g.centre, QPointF(50, 50));
  EXPECT_EQ(g.disc, QRectF(13, 13, 74, 74));
  EXPECT_NEAR(g.highlight.x(), 50 - 0.78 * 37, 1e-9);
  EXPECT_NEAR(g.highlight.y(), 50 - 0.88 * 37, 1e-9);
  EXPECT_NEAR(g.highlight.width(), 1.56 * 37, 1e-9);
  EXPECT_NEAR(g.highlight.height(), 0.96 * 37, 1e-9);
  EXPECT_DOUBLE_EQ(g.rimWidth, 1.4);  // 0.014 x 100
  // The rim is inset by half its stroke, 0.7, so that the stroke's outer edge meets the disc's
  // edge: 13 + 0.7 = 13.7, and the width loses 0.7 on both sides.
  EXPECT_NEAR(g.rim.x(), 13.7, 1e-9);
  EXPECT_NEAR(g.rim.width(), 74 - 1.4, 1e-9);
  // The card is 22.94 wide and 31.08 high, with its corner at 33.72. The lines and the card's
  // corner radius are fractions of the card, so they move and scale with it.
  const double x0 = 50 - 0.44 * 37, y0 = 50 - 0.44 * 37, w = 0.62 * 37, h = 0.84 * 37;
  EXPECT_NEAR(g.card.x(), x0, 1e-9);
  EXPECT_NEAR(g.card.y(), y0, 1e-9);
  EXPECT_NEAR(g.card.width(), w, 1e-9);
  EXPECT_NEAR(g.card.height(), h, 1e-9);
  EXPECT_NEAR(g.cardRadius, 0.14 * w, 1e-9);
  EXPECT_NEAR(g.line1.p1().x(), x0 + 0.22 * w, 1e-9);
  EXPECT_NEAR(g.line1.p2().x(), x0 + 0.74 * w, 1e-9);
  EXPECT_NEAR(g.line1.p1().y(), y0 + 0.36 * h, 1e-9);
  EXPECT_NEAR(g.line2.p2().x(), x0 + 0.60 * w, 1e-9);
  EXPECT_NEAR(g.line2.p2().y(), y0 + 0.56 * h, 1e-9);
  EXPECT_DOUBLE_EQ(g.lineWidth, 2.2);
  EXPECT_NEAR(g.badgeCentre.x(), 50 + 0.36 * 37, 1e-9);
  EXPECT_NEAR(g.badgeCentre.y(), 50 + 0.26 * 37, 1e-9);
  EXPECT_NEAR(g.badgeRadius, 0.38 * 37, 1e-9);
  EXPECT_DOUBLE_EQ(g.badgeStroke, 1.8);
  ASSERT_EQ(g.plane.size(), 4);
  const double r = 0.38 * 37;
  // The plane's points are measured from the badge's centre in badge radii, not in mark radii:
  // 63.32 + 0.48 * 14.06 is about 70.07.
  EXPECT_NEAR(g.plane[1].x(), g.badgeCentre.x() + 0.48 * r, 1e-9);
  EXPECT_NEAR(g.plane[1].y(), g.badgeCentre.y() - 0.42 * r, 1e-9);
}

TEST(EmblemGeometry, LineWidthsHaveFloors) {
  const struct {
    double width;
    bool glass;
    double rim, line, badgeStroke;
  } cases[] = {
      {40, true, 0.8, 1.0, 1.0},    // 0.56, 0.88, 0.72: all below their floors
      {40, false, 0.8, 1.0, 1.0},   // 0.4
      {100, true, 1.4, 2.2, 1.8},
      {100, false, 1.0, 2.2, 1.8},
      {59, true, 0.826, 1.298, 1.062},
  };
  for (const auto& c : cases) {
    const MarkGeometry g = markGeometry(QSizeF(c.width, c.width), 0.41 * c.width, c.glass);
    EXPECT_NEAR(g.rimWidth, c.rim, 1e-9) << c.width;
    EXPECT_NEAR(g.lineWidth, c.line, 1e-9) << c.width;
    EXPECT_NEAR(g.badgeStroke, c.badgeStroke, 1e-9) << c.width;
  }
}

// Both arcs are carried along by the angle: the first spans angle - 85 to angle + 12, the second
// angle + 115 to angle + 185. The results are not wrapped at 360, so angle 360 gives 275 to 372
// and the end stays greater than the start. Widths are 0.022 and 0.020 of the canvas, with floors
// of 1.6 and 1.4.
TEST(EmblemGeometry, RadarArcs) {
  const struct {
    double angle, width;
    double start1, end1, width1, start2, end2, width2;
  } cases[] = {
      {0, 120, -85, 12, 2.64, 115, 185, 2.4},
      {90, 120, 5, 102, 2.64, 205, 275, 2.4},
      {360, 70, 275, 372, 1.6, 475, 545, 1.4},  // 1.54 and 1.4: the floors
      {0, 50, -85, 12, 1.6, 115, 185, 1.4},
  };
  for (const auto& c : cases) {
    const auto arcs = radarArcs(c.angle, c.width);
    EXPECT_DOUBLE_EQ(arcs[0].startDegrees, c.start1);
    EXPECT_DOUBLE_EQ(arcs[0].endDegrees, c.end1);
    EXPECT_NEAR(arcs[0].lineWidth, c.width1, 1e-9);
    EXPECT_DOUBLE_EQ(arcs[1].startDegrees, c.start2);
    EXPECT_DOUBLE_EQ(arcs[1].endDegrees, c.end2);
    EXPECT_NEAR(arcs[1].lineWidth, c.width2, 1e-9);
  }
}

TEST(EmblemGeometry, AnglesGrowClockwiseOnScreen) {
  // y grows downwards, so 90 degrees lies below the centre.
  const struct {
    double degrees, x, y;
  } cases[] = {{0, 60, 10}, {90, 10, 60}, {180, -40, 10}, {270, 10, -40}, {-90, 10, -40}};
  for (const auto& c : cases) {
    // At 90 degrees the sine is 1, so the point is (10, 10 + 50) = (10, 60). Negative angles need
    // no special handling: -90 lands where 270 does.
    const QPointF p = pointOnRing(QPointF(10, 10), 50, c.degrees);
    EXPECT_NEAR(p.x(), c.x, 1e-9) << c.degrees;
    EXPECT_NEAR(p.y(), c.y, 1e-9) << c.degrees;
  }
}

// The angle is the elapsed time modulo 28000 ms, scaled to 360 degrees, so 7000 gives 90 and 35000
// gives 90 again. The result stays below 360, and a negative or NaN time counts as 0.
TEST(EmblemGeometry, SweepTurnsOnceIn28Seconds) {
  const struct {
    double elapsedMs, degrees;
  } cases[] = {{0, 0},        {7000, 90},     {14000, 180}, {27999.999, 359.9999871},
               {28000, 0},    {35000, 90},    {-5, 0},      {std::nan(""), 0},
               {1e12, 360.0 * std::fmod(1e12, 28000) / 28000}};
  for (const auto& c : cases) {
    EXPECT_NEAR(sweepAngleAt(c.elapsedMs), c.degrees, 1e-6) << c.elapsedMs;
  }
  // A paused sweep goes on from the angle it stood at.
  for (double degrees : {0.0, 45.0, 359.0, 405.0, -90.0}) {
    const double back = sweepAngleAt(sweepElapsedFor(degrees));
    // The double fmod brings any angle into 0 up to but not including 360, which is what the round
    // trip must return: 405 becomes 45 and -90 becomes 270.
    EXPECT_NEAR(back, std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0), 1e-9) << degrees;
  }
  // 15 to 20 steps a second.
  EXPECT_GE(kSweepStepMs, 50);
  EXPECT_LE(kSweepStepMs, 67);
}

// The window is declared before the presence, so the presence is destroyed first.
TEST(WindowPresence, FollowsShowingAndHiding) {
  QWindow window;
  window.resize(200, 100);
  WindowPresence presence;
  QSignalSpy changes(&presence, &WindowPresence::shownChanged);
  presence.setWindow(&window);
  EXPECT_FALSE(presence.shown());

  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Showing and hiding reach the object through events, so the test keeps the event loop turning
  // until the state changes instead of reading it at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return presence.shown(); }));

  window.showMinimized();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !presence.shown(); }));
  window.showNormal();
  EXPECT_TRUE(QTest::qWaitFor([&] { return presence.shown(); }));

  window.hide();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !presence.shown(); }));
  // Shown, minimised, restored and hidden make four changes; the bound is a minimum, so extra
  // changes along the way are accepted.
  EXPECT_GE(changes.count(), 4);

  // A window that goes away leaves nothing shown.
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return presence.shown(); }));
  {
    // This window is destroyed at the closing brace while the presence still has it set, so the
    // question below is asked after its end.
    QWindow gone;
    presence.setWindow(&gone);
  }
  EXPECT_FALSE(presence.shown());
}

// -1 stands for no match, which covers an unknown word, an undefined value, a QML null and an
// empty option list. Numbers match by value across types, so the double 1.0 finds the int 1.
TEST(SegmentSelection, IndexOfTheBoundValue) {
  const QVariantList words{QStringLiteral("single"), QStringLiteral("multiple")};
  const QVariantList numbers{0, 1};
  const struct {
    QVariantList values;
    QVariant value;
    int index;
  } cases[] = {
      {words, QStringLiteral("single"), 0},
      {words, QStringLiteral("multiple"), 1},
      {words, QStringLiteral("sometimes"), -1},  // no option: no thumb
      {words, QVariant(), -1},
      {words, QVariant::fromValue(nullptr), -1},
      {numbers, 1, 1},
      {numbers, 1.0, 1},  // QML numbers may arrive as doubles
      {numbers, 2, -1},
      {{}, 0, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(segmentIndex(c.values, c.value), c.index) << c.value.toString().toStdString();
  }
}

// choose only emits the value at that index and leaves writing it to whoever listens. Of the five
// calls the indexes 1, 1 and 0 are valid, giving "on", "on", "off"; nobody writes "off" back, so
// the index stays 1.
TEST(SegmentSelection, AClickReportsItsValueEveryTime) {
  SegmentSelection selection;
  selection.setValues({QStringLiteral("off"), QStringLiteral("on")});
  selection.setValue(QStringLiteral("on"));
  QSignalSpy chosen(&selection, &SegmentSelection::chosen);
  selection.choose(1);  // the selected option: written again
  selection.choose(1);
  selection.choose(0);
  selection.choose(2);  // out of range: ignored
  selection.choose(-1);
  ASSERT_EQ(chosen.size(), 3);
  EXPECT_EQ(chosen[0][0].toString(), u"on");
  EXPECT_EQ(chosen[1][0].toString(), u"on");
  EXPECT_EQ(chosen[2][0].toString(), u"off");
  // The selection is the caller's: a click alone moves nothing.
  EXPECT_EQ(selection.selectedIndex(), 1);
}

TEST(SegmentSelection, AnOutsideChangeMovesTheThumb) {
  SegmentSelection selection;
  // The spy is attached before the options are set, so a signal from that step would be counted
  // too. The index was -1 before and after it, and the total of 4 below leaves no room for an
  // extra signal.
  QSignalSpy moved(&selection, &SegmentSelection::selectedIndexChanged);
  selection.setValues({QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark")});
  EXPECT_EQ(selection.selectedIndex(), -1);
  const struct {
    QVariant value;
    int index;
  } steps[] = {{QStringLiteral("dark"), 2},
               {QStringLiteral("light"), 1},
               {QStringLiteral("purple"), -1},
               {QStringLiteral("system"), 0}};
  for (const auto& s : steps) {
    selection.setValue(s.value);
    EXPECT_EQ(selection.selectedIndex(), s.index) << s.value.toString().toStdString();
  }
  // One signal for each move: -1 to 2, 2 to 1, 1 to -1, and -1 to 0.
  EXPECT_EQ(moved.size(), 4);
  // New options re-read the same value.
  selection.setValues({QStringLiteral("dark"), QStringLiteral("system")});
  EXPECT_EQ(selection.selectedIndex(), 1);
}

// The value 7 is kept although no option matches it. The connection is direct, so setValue runs
// inside choose, and the object must tolerate being written to while it is emitting.
TEST(SegmentSelection, UnknownValueThenAClickSelects) {
  SegmentSelection selection;
  selection.setValues({0, 1});
  selection.setValue(7);
  EXPECT_EQ(selection.selectedIndex(), -1);
  // The caller writes the clicked value back, as the picker's users do.
  QObject::connect(&selection, &SegmentSelection::chosen, &selection,
                   [&selection](const QVariant& v) { selection.setValue(v); });
  selection.choose(0);
  EXPECT_EQ(selection.selectedIndex(), 0);
}

TEST(LookRules, PressedWinsOverHovered) {
  const struct {
    bool pressed, hovered;
    ButtonState state;
  } cases[] = {{false, false, ButtonState::Rest},
               {false, true, ButtonState::Hovered},
               {true, false, ButtonState::Pressed},
               {true, true, ButtonState::Pressed}};
  for (const auto& c : cases) {
    EXPECT_EQ(buttonState(c.pressed, c.hovered), c.state) << c.pressed << c.hovered;
  }
}

// Pressed beats hovered here as well. With glass the secondary button never changes brightness,
// and the primary one moves less than without glass: 0.03 and -0.04 against 0.04 and -0.05.
TEST(LookRules, CapsuleBrightness) {
  const struct {
    bool glass, pressed, hovered;
    double primary, secondary;
  } cases[] = {
      {true, false, false, 0, 0},     {true, false, true, 0.03, 0},
      {true, true, false, -0.04, 0},  {true, true, true, -0.04, 0},
      {false, false, false, 0, 0},    {false, false, true, 0.04, 0.03},
      {false, true, false, -0.05, -0.05}, {false, true, true, -0.05, -0.05},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "glass " << c.glass << " pressed " << c.pressed
                                    << " hovered " << c.hovered);
    EXPECT_DOUBLE_EQ(primaryBrightness(c.glass, c.pressed, c.hovered), c.primary);
    EXPECT_DOUBLE_EQ(secondaryBrightness(c.glass, c.pressed, c.hovered), c.secondary);
  }
}

TEST(LookRules, DisabledIsDrawnAtPoint45) {
  EXPECT_DOUBLE_EQ(stateOpacity(false), 0.45);
  EXPECT_DOUBLE_EQ(stateOpacity(true), 1.0);
}

// A hovered or pressed fill replaces the base colour instead of blending with it: white in the
// dark scheme, black in the light one. The last row shows this with a green base whose red of 24
// must become 0. At rest the base comes back unchanged.
TEST(LookRules, TactileFill) {
  const QColor clear = Qt::transparent;
  const QColor base = QColor(24, 178, 84, 30);
  const struct {
    bool dark, pressed, hovered;
    QColor base;
    bool white;
    double alpha;
  } cases[] = {
      {true, false, false, clear, false, 0},     {false, false, false, base, false, -1},
      {true, false, true, clear, true, 0.065},   {false, false, true, clear, false, 0.045},
      {true, true, false, clear, true, 0.11},    {false, true, false, clear, false, 0.08},
      {true, true, true, clear, true, 0.11},     {false, true, true, base, false, 0.08},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "dark " << c.dark << " pressed " << c.pressed
                                    << " hovered " << c.hovered);
    const QColor fill = tactileFill(c.dark, c.pressed, c.hovered, c.base);
    // An alpha of -1 marks a row that expects the base itself; the other resting row is caught by
    // the second condition.
    if (c.alpha < 0 || (!c.pressed && !c.hovered)) {
      EXPECT_EQ(fill, c.base);
      continue;
    }
    EXPECT_EQ(fill.red(), c.white ? 255 : 0);
    // The tolerance is finer than one 8-bit step of about 0.0039. An alpha of 0.065 rounded to
    // 17/255, about 0.0667, would therefore fail.
    EXPECT_NEAR(fill.alphaF(), c.alpha, 1e-3);
  }
}

}  // namespace
}  // namespace zelvo::ui

int main(int argc, char** argv) {
  // The font test reads the symbol font through Qt's font machinery.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
