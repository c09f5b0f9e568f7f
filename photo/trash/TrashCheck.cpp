/*
 * Builds the failures that refuse a run for want of a trash, each naming the folder by its
 * absolute path, and checks a folder up front through TrashProblem.
 */
#include "files/PhotoFile.h"
#include "trash/Trash.h"

#include <QDir>

namespace tolvane::trash {

Failure FolderFailure(FailureKind kind, const QString& folder, int error)
{
    Failure failure;
    failure.kind = kind;
    // A relative folder resolves against the current directory at the time of this call.
    failure.path = QDir(folder).absolutePath();
    failure.systemError = error;
    return failure;
}

Failure NoTrashFailure(const QString& folder, int error)
{
    return FolderFailure(FailureKind::NoTrash, folder, error);
}

std::optional<Failure> CheckTrash(const QString& folder)
{
    const FolderHandle handle(folder);
    if (!handle.valid())
        return std::nullopt;
    if (const int error = TrashProblem(handle))
        return NoTrashFailure(folder, error);
    return std::nullopt;
}

} // namespace tolvane::trash
