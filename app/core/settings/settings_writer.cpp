/*
 * Hands each record over as a job holding its own copies, so later changes to the caller's record
 * cannot reach it.
 */
#include "settings/settings_writer.hpp"

namespace zelvo {

SettingsWriter::SettingsWriter(WorkLanes& lanes, WriteFile writeFile)
    : writeFile_(std::move(writeFile)), latest_(lanes) {}

void SettingsWriter::write(const AppSettings& settings) {
  latest_.post([writeFile = writeFile_, settings] { writeFile(settings); });
}

void SettingsWriter::flush() {
  latest_.flush();
}

}  // namespace zelvo
