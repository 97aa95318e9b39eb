// The desktop: opening files, showing them in the file manager, the clipboard.
#pragma once

#include <QString>

namespace zelvo::platform {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Opens the file with its default application; false when that failed.
  virtual bool openFile(const QString& path) = 0;
  // Shows the file selected in a file-manager window (the folder opened when
  // no file manager takes the request); false when the file is not there.
  // Does not wait for the file manager.
  virtual bool revealFile(const QString& path) = 0;
  virtual void copyText(const QString& text) = 0;
};

// QDesktopServices, the FileManager1 D-Bus call and the GUI clipboard. Call on
// the GUI thread.
Desktop& systemDesktop();

}  // namespace zelvo::platform
