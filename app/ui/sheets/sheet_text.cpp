/*
 * Stateless rules that trim input and decide when and how far the web share sheet resizes.
 */
#include "sheet_text.hpp"

#include <algorithm>
#include <cmath>

namespace zelvo::ui {

QString trimmedInput(const QString& text) {
  return text.trimmed();
}

int webShareWindowHeight(double measuredHeight) {
  // The negated test also sends NaN to -1; 120.4 passes, rounds up to 121 and is raised to 180.
  if (!(measuredHeight > 100)) return -1;
  const double rounded = std::ceil(std::min(measuredHeight, 1e6));
  return static_cast<int>(std::clamp(rounded, 180.0, 720.0));
}

bool webShareTakesMeasuredHeight(double measured, double published) {
  return published > 100 && std::abs(published - measured) > 1;
}

bool webShareWindowNeedsResize(double current, double target) {
  return std::abs(current - target) > 2;
}

}  // namespace zelvo::ui
