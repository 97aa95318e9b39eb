#pragma once
// Stores the settings record off the GUI thread. Writing the file ends with a
// sync to disk, which can take long when the disk is busy; the GUI thread only
// hands over the newest record and never waits for it. Records handed over
// while a write runs replace one another: only the newest is written.

#include "model/models.h"
#include "background/work_lanes.hpp"

#include <functional>

namespace zelvo {

class SettingsWriter {
 public:
  // Stores one record; called on the Disk lane, one call at a time.
  using WriteFile = std::function<void(const AppSettings&)>;

  SettingsWriter(WorkLanes& lanes, WriteFile writeFile);
  SettingsWriter(const SettingsWriter&) = delete;
  SettingsWriter& operator=(const SettingsWriter&) = delete;

  // Returns at once; the record is stored soon after.
  void write(const AppSettings& settings);
  // Stores, on the calling thread, the record handed over last that no write
  // has taken yet. Only once the lanes are closed (shutdown): nothing else
  // writes then.
  void flush();

 private:
  WriteFile writeFile_;
  LatestWrite latest_;
};

}  // namespace zelvo
