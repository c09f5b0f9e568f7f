#include "files/PhotoFile.h"
#include "trash/Trash.h"

#include <QDir>

namespace tolvane::trash {

Failure NoTrashFailure(const QString& folder, int error)
{
    Failure failure;
    failure.kind = FailureKind::NoTrash;
    failure.path = QDir(folder).absolutePath();
    failure.systemError = error;
    return failure;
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
