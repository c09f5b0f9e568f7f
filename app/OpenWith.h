// The paths the program is started with: what a file manager's "Open with" passes.
#pragma once

#include <QStringList>

namespace tolvane::ui {
class TForm1;
}

namespace tolvane::app {

// One existing photo or folder chooses the folder as the dialog would; no path leaves the
// window as it started. A path that does not exist, or more than one path, raises the
// file-open failure (EFOpenError) and chooses nothing. Nothing here starts a run.
void OpenWith(ui::TForm1& form, const QStringList& paths);

} // namespace tolvane::app
