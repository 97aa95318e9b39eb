/*
 * Turns type words into symbol names, and symbol names into characters of an icon font, as two
 * separate steps. fileSymbol and deviceSymbol choose a name from a word; symbolGlyph then finds
 * that name in glyphTable, which hasSymbol and knownSymbols read too. Each step has a fallback, so
 * an unexpected word or name still yields something to draw. A name returned by the first step
 * needs a row in the table, or the second step shows it as unknown.
 */
#include "icon_mapping.hpp"

#include <QHash>

namespace zelvo::ui {

QString fileSymbol(const QString& fileType) {
  // Exact words only: a MIME type or a padded word is not a type word.
  const QString word = fileType.toLower();
  if (word == u"image") return QStringLiteral("photo.fill");
  if (word == u"video") return QStringLiteral("video.fill");
  if (word == u"pdf") return QStringLiteral("doc.richtext.fill");
  if (word == u"text") return QStringLiteral("text.alignleft");
  if (word == u"apk") return QStringLiteral("app.badge.fill");
  // `PDF` is matched above, while `application/pdf` and the empty string end here like any
  // unlisted word.
  return QStringLiteral("doc.fill");
}

QString deviceSymbol(const std::optional<QString>& deviceType) {
  // An absent type must be caught before the dereference below.
  if (!deviceType) return QStringLiteral("laptopcomputer");
  // Lower-cased first, so the engine's upper-case forms map alike.
  const QString word = deviceType->toLower();
  if (word == u"mobile") return QStringLiteral("iphone");
  if (word == u"desktop") return QStringLiteral("desktopcomputer");
  if (word == u"web") return QStringLiteral("globe");
  if (word == u"server") return QStringLiteral("server.rack");
  if (word == u"headless") return QStringLiteral("terminal.fill");
  // Unknown and empty words get the same laptop as an absent type, so the views need no case of
  // their own for them.
  return QStringLiteral("laptopcomputer");
}

namespace {

// Symbol name -> code point in the Material Icons font.
const QHash<QString, char16_t>& glyphTable() {
  // Built on the first call, which C++ makes thread-safe for a local static, and kept until the
  // program ends. Each value is a single UTF-16 unit, so a code point above 0xFFFF would not fit.
  // Several names may share a glyph, as `folder` and `folder.fill` do, so a glyph does not lead
  // back to one name. Names must be unique: a repeated row would silently replace the earlier one.
  static const QHash<QString, char16_t> table = {
      // files
      {QStringLiteral("photo.fill"), 0xe410},            // photo
      {QStringLiteral("video.fill"), 0xe04b},            // videocam
      {QStringLiteral("doc.richtext.fill"), 0xe415},     // picture_as_pdf
      {QStringLiteral("text.alignleft"), 0xe236},        // format_align_left
      {QStringLiteral("app.badge.fill"), 0xe5c3},        // apps
      {QStringLiteral("doc.fill"), 0xe24d},              // insert_drive_file
      {QStringLiteral("folder"), 0xe2c7},                // folder
      {QStringLiteral("folder.fill"), 0xe2c7},           // folder
      {QStringLiteral("arrow.down.doc"), 0xe2c4},        // file_download
      {QStringLiteral("doc.on.doc"), 0xe14d},            // content_copy
      {QStringLiteral("doc.on.doc.fill"), 0xe14d},       // content_copy
      {QStringLiteral("square.grid.2x2.fill"), 0xe9b0},  // grid_view
      // devices
      {QStringLiteral("laptopcomputer"), 0xe31e},                     // laptop
      {QStringLiteral("iphone"), 0xe325},                             // phone_iphone
      {QStringLiteral("desktopcomputer"), 0xe30c},                    // desktop_windows
      {QStringLiteral("globe"), 0xe894},                              // language
      {QStringLiteral("globe.asia.australia.fill"), 0xe80b},          // public
      {QStringLiteral("server.rack"), 0xe875},                        // dns
      {QStringLiteral("terminal.fill"), 0xeb8e},                      // terminal
      {QStringLiteral("safari"), 0xe87a},                             // explore
      {QStringLiteral("network"), 0xeb2f},                            // lan
      {QStringLiteral("antenna.radiowaves.left.and.right"), 0xe1e2},  // wifi_tethering
      // actions and states
      {QStringLiteral("paperplane"), 0xe163},                     // send
      {QStringLiteral("paperplane.fill"), 0xe163},                // send
      {QStringLiteral("arrow.down.circle"), 0xf181},              // arrow_circle_down
      {QStringLiteral("arrow.down.circle.fill"), 0xf000},         // download_for_offline
      {QStringLiteral("xmark"), 0xe5cd},                          // close
      {QStringLiteral("xmark.circle.fill"), 0xe5c9},              // cancel
      {QStringLiteral("checkmark"), 0xe5ca},                      // check
      {QStringLiteral("checkmark.circle.fill"), 0xe86c},          // check_circle
      {QStringLiteral("exclamationmark.triangle.fill"), 0xe002},  // warning
      {QStringLiteral("clock"), 0xe8b5},                          // schedule
      {QStringLiteral("clock.arrow.circlepath"), 0xe889},         // history
      {QStringLiteral("tray"), 0xe156},                           // inbox
      {QStringLiteral("trash"), 0xe872},                          // delete
      {QStringLiteral("number"), 0xe9ef},                         // tag
      {QStringLiteral("lock.fill"), 0xe897},                      // lock
      {QStringLiteral("heart.fill"), 0xe87d},                     // favorite
      {QStringLiteral("star.fill"), 0xe838},                      // star
      {QStringLiteral("star"), 0xe83a},                           // star_border
      {QStringLiteral("plus.circle.fill"), 0xe147},               // add_circle
      {QStringLiteral("minus.circle"), 0xe15d},                   // remove_circle_outline
      {QStringLiteral("gearshape"), 0xe8b8},                      // settings
      {QStringLiteral("gearshape.fill"), 0xe8b8},                 // settings
      {QStringLiteral("sun.max.fill"), 0xe518},                   // light_mode
      {QStringLiteral("moon.fill"), 0xe51c},                      // dark_mode
      {QStringLiteral("circle.lefthalf.filled"), 0xeb37},         // contrast
      {QStringLiteral("chevron.up.chevron.down"), 0xe5d7},        // unfold_more
      {QStringLiteral("chevron.right"), 0xe5cc},                  // chevron_right
      {QStringLiteral("arrow.up.right"), 0xf1e1},                 // north_east
      {QStringLiteral("arrow.right"), 0xe5c8},                    // arrow_forward
      {QStringLiteral("arrow.clockwise"), 0xe5d5},                // refresh
      {QStringLiteral("arrow.triangle.2.circlepath"), 0xe627},    // sync
  };
  return table;
}

// No row of the table uses this glyph, so seeing it on screen points to a missing name.
constexpr char16_t kUnknownGlyph = 0xe8fd;  // help_outline

}  // namespace

// `trash` gives a string of one character, U+E872. That code lies in Unicode's private use area,
// so the text must be drawn with the icon font to show the intended picture.
QString symbolGlyph(const QString& symbol) {
  return QString(QChar(glyphTable().value(symbol, kUnknownGlyph)));
}

// symbolGlyph gives a character for unknown names too, so its result being non-empty proves
// nothing; this asks the table itself.
bool hasSymbol(const QString& symbol) {
  return glyphTable().contains(symbol);
}

QStringList knownSymbols() {
  QStringList names = glyphTable().keys();
  // QHash keeps its keys in no fixed order, and the order can differ between runs; sorting makes
  // the list repeatable.
  names.sort();
  return names;
}

QString IconMapping::deviceSymbol(const QString& deviceType) const {
  // The `ui::` is needed here and below: inside the class the plain name finds this method, which
  // hides the free function, and passing a QString would make it call itself without end.
  if (deviceType.isEmpty()) return ui::deviceSymbol(std::nullopt);
  return ui::deviceSymbol(deviceType);
}

}  // namespace zelvo::ui
