// Pure view logic of the sheets: input trimming and the web share sheet's
// height. Kept out of QML so that tables can pin every rule.
#pragma once

#include "model/models.h"
#include "model/view_rules.hpp"

#include <QString>

namespace zelvo::ui {

// The byte-count text, the pinned sum and the receive address are the
// state's rules (view_rules.hpp).
inline QString formatByteCount(qint64 bytes) { return zelvo::byteCountText(bytes); }
using zelvo::receiveAddress;
using zelvo::saturatingAdd;

// Trims white space and line breaks at both ends, as addresses and texts are
// before use (PINs are never trimmed).
QString trimmedInput(const QString& text);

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
