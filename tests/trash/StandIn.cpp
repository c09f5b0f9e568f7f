// A stand-in for the writer, driven by the trash tests as a child process (as an
// ordinary user through setpriv, or killed at a chosen step by the kill shim). It
// replaces each photo of a folder the way the real writer does: the new content
// in an unnamed temporary file, flushed, named just before the rename, and the
// original into the trash in between.
//
//   standin run FOLDER     new content: the text "resized " and the original's hash
//   standin undo FOLDER    prints "restored N" and each photo left alone; exit 1 if any
//   standin count FOLDER   prints how many originals an undo would put back
//   standin problem FOLDER prints 0 or why the trash cannot be used
//
// Exit 2 when a photo's original could not go to the trash ("refused CODE").

#include "files/PhotoFile.h"
#include "files/PhotoFileParts.h"
#include "trash/Trash.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tolvane;

namespace {

std::vector<QByteArray> PhotoNames(int folder)
{
    std::vector<QByteArray> names;
    DIR* dir = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.toLower().endsWith(".jpg") && entry->d_type != DT_DIR)
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

QByteArray ReadAll(int fd)
{
    QByteArray bytes;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, got);
    return bytes;
}

int Replace(int folder, const QByteArray& name, trash::RunTrash& run)
{
    FileHandle photo(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!photo.valid() || ::fstat(photo.get(), &info) != 0)
        return errno;
    const QByteArray old = ReadAll(photo.get());
    const QByteArray content =
        "resized " +
        QByteArray::number(static_cast<qulonglong>(trash::ContentHash(
            {reinterpret_cast<const std::uint8_t*>(old.constData()), static_cast<std::size_t>(old.size())})));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.constData()),
                                              static_cast<std::size_t>(content.size()));

    QByteArray temporaryName;
    FileHandle temporary(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!temporary.valid()) { // FAT through FUSE: named from the start
        temporaryName = file_parts::RandomName();
        temporary = FileHandle(
            ::openat(folder, temporaryName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    if (!temporary.valid())
        return errno;
    (void)::flock(temporary.get(), LOCK_EX);
    (void)::fchmod(temporary.get(), info.st_mode & 07777);
    if (::write(temporary.get(), content.constData(), static_cast<std::size_t>(content.size())) != content.size() ||
        ::fsync(temporary.get()) != 0)
        return errno;
    auto nameIt = [&]() -> QByteArray {
        if (temporaryName.isEmpty()) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(temporary.get());
            const QByteArray wanted = file_parts::RandomName();
            if (::linkat(AT_FDCWD, self.constData(), folder, wanted.constData(), AT_SYMLINK_FOLLOW) == 0)
                temporaryName = wanted;
        }
        return temporaryName;
    };

    trash::Claim claim = run.PutAway(folder, name, photo.get(), bytes, nameIt);
    if (claim.error() != 0) {
        if (!temporaryName.isEmpty())
            ::unlinkat(folder, temporaryName.constData(), 0);
        std::printf("refused %d\n", claim.error());
        std::exit(2);
    }
    if (nameIt().isEmpty() || ::renameat(folder, temporaryName.constData(), folder, name.constData()) != 0) {
        const int error = errno;
        claim.Abandon();
        ::unlinkat(folder, temporaryName.constData(), 0);
        return error;
    }
    claim.Committed(temporary.get());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 64;
    const std::string command = argv[1];
    const QString path = QFile::decodeName(argv[2]);
    const FolderHandle folder(path);
    if (command == "run") {
        int error = 0;
        const std::unique_ptr<trash::RunTrash> run = trash::RunTrash::Begin(folder, error);
        if (!run) {
            std::printf("refused %d\n", error);
            return 2;
        }
        folder.RemoveStaleTemporaries(); // after the tidying, which may still need a waiting new file
        for (const QByteArray& name : PhotoNames(folder.handle())) {
            if (const int failed = Replace(folder.handle(), name, *run)) {
                std::printf("failed %s %s\n", name.constData(), std::strerror(failed));
                return 1;
            }
        }
        return 0;
    }
    if (command == "undo") {
        const trash::UndoResult result = trash::Undo(path);
        folder.RemoveStaleTemporaries();
        std::printf("restored %d\n", result.restored);
        for (const Failure& failure : result.leftAlone)
            std::printf("%s\n", FailureText(failure).toUtf8().constData());
        return result.leftAlone.empty() && !result.failure ? 0 : 1;
    }
    if (command == "count") {
        std::printf("%d\n", trash::UndoableCount(path));
        return 0;
    }
    if (command == "problem") {
        std::printf("%d\n", trash::TrashProblem(folder));
        return 0;
    }
    return 64;
}
