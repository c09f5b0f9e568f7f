// Windows keeps no originals yet: the Recycle Bin is not wired in, so every folder
// reports that no trash can hold them, a run that asks for one anyway is refused
// before anything is written, and there is never anything to undo.
#include "trash/Trash.h"

#include "files/PhotoFile.h"

namespace tolvane::trash {

struct RunTrash::State {};

RunTrash::RunTrash(std::unique_ptr<State> state)
    : state_(std::move(state))
{
}

RunTrash::~RunTrash() = default;

int TrashProblem(const FolderHandle& folder)
{
    return folder.valid() ? kErrNoTrashOnSystem : folder.error();
}

std::unique_ptr<RunTrash> RunTrash::Begin(const FolderHandle& folder, int& error)
{
    error = TrashProblem(folder);
    return nullptr;
}

void TidyFolder(const FolderHandle&) {}

int UndoableCount(const QString&)
{
    return 0;
}

UndoResult Undo(const QString& folder)
{
    UndoResult result;
    result.failure = NoTrashFailure(folder, kErrNoTrashOnSystem);
    return result;
}

} // namespace tolvane::trash
