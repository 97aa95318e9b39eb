// Pure view logic of the sheets: byte counts, transfer summaries and status
// lines, server addresses, input trimming and the application filter. Kept
// out of QML so that tables can pin every rule.
#pragma once

#include "models.h"
#include "view_rules.hpp"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>

namespace zelvo::ui {

// Reads a byte count that crossed into QML as a JS number (or an integer
// variant). NaN, missing and non-numeric values read as 0; values beyond the
// signed 64-bit range are pinned to its ends, never converted with overflow.
qint64 byteCountFromVariant(const QVariant& value);

// The byte-count text, the pinned sum and the receive address are the
// state's rules (view_rules.hpp).
inline QString formatByteCount(qint64 bytes) { return zelvo::byteCountText(bytes); }
using zelvo::receiveAddress;
using zelvo::saturatingAdd;

// The colour role of a transfer's status line: "failure" for an end with
// errors or a refusal, "success" for a finished transfer, "secondary" else.
QString transferStatusRole(zelvo::model::SessionStatus status);

// Trims white space and line breaks at both ends, as addresses and texts are
// before use (PINs are never trimmed).
QString trimmedInput(const QString& text);

// The installed applications whose lower-cased name, or else bundle id,
// contains the trimmed, lower-cased query; all of them for a blank query.
QVariantList filterApps(const QVariantList& apps, const QString& query);

// "bundle.id • v1.2", or the bundle id alone when there is no version.
QString appDetailLine(const QVariantMap& app);

// The window height the web share sheet asks for: -1 for a measured height
// of 100 or less (no resize), else the height rounded up and kept between
// 180 and 720.
int webShareWindowHeight(double measuredHeight);

// Whether a newly published content height replaces the measured one: only
// heights above 100 that differ by more than one point.
bool webShareTakesMeasuredHeight(double measured, double published);

// Whether the window must change from `current` to `target`: not for
// differences of 2 points or less.
bool webShareWindowNeedsResize(double current, double target);

}  // namespace zelvo::ui
