// The originals of a run as the window handles them: the question before a run where
// no trash can hold them, and the context menu's undo of the folder's last run.
#pragma once

#include "Errors.h"
#include "trash/Trash.h"

#include <QString>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QWidget;

namespace tolvane::ui {

// What the window asks of the trash; the engine's unless replaced (tests stand in for
// a folder without a trash).
struct TrashAccess {
    std::function<std::optional<Failure>(const QString& folder)> check = trash::CheckTrash;
    std::function<int(const QString& folder)> undoable = trash::UndoableCount;
    std::function<trash::UndoResult(const QString& folder)> undo = trash::Undo;
};

// Whether a run of the folder may go ahead, and whether it keeps the originals: where no
// trash can hold them, the question is asked and いいえ (nullopt) writes nothing.
std::optional<bool> KeepOriginalsOrAsk(QWidget* owner, const QString& folder, const TrashAccess& access);

// The undo entry, added to the menu, disabled until UpdateUndoEntry finds originals.
QAction* AddUndoEntry(QMenu* menu);

// Shows how many photos an undo of the folder would put back; disabled at none, or
// when `allowed` is false (no folder chosen, a run going on).
void UpdateUndoEntry(QAction* entry, const QString& folder, bool allowed, const TrashAccess& access);

// Puts back the originals of the folder's last run, then says how many came back and
// lists the photos left as they were in the error box. A folder that cannot be opened
// goes to the error box as its failure.
void UndoAndShow(QWidget* owner, const QString& folder, const TrashAccess& access);

} // namespace tolvane::ui
