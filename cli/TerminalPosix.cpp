/*
 * Gives the POSIX versions of the terminal helpers. Arguments come from Qt's decoding and are
 * checked against argv's raw bytes, and paths are probed with stat. SIGINT and SIGTERM set a
 * shared atomic flag that the run polls. The signal's number is kept so the exit status can report
 * it.
 */
#include "Terminal.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace tolvane::cli {
namespace {

// Set from the signal handler; the run stops after the photo being written.
std::atomic<bool> gStop{false};
volatile std::sig_atomic_t gSignal = 0;
// Only a lock-free atomic may be stored from a signal handler without undefined behaviour.
static_assert(std::atomic<bool>::is_always_lock_free, "stored from a signal handler");

extern "C" void OnStopSignal(int signal)
{
    gSignal = signal;
    gStop.store(true);
}

} // namespace

void PrintFailure(const Failure& failure)
{
    const QString line =
        failure.path.isEmpty() ? FailureText(failure) : failure.path + QStringLiteral(": ") + FailureText(failure);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

CommandLine::CommandLine(int argc, char** argv)
    : arguments_(QCoreApplication::arguments().mid(1)), argv_(argv), consistent_(arguments_.size() == argc - 1)
{
}

bool CommandLine::Exact(qsizetype index) const
{
    // The index is shifted by one because argv[0] is the program; re-encoding must give back the
    // same bytes, or the name was altered in decoding.
    return QFile::encodeName(arguments_[index]) == QByteArray(argv_[index + 1]);
}

PathKind Probe(const QString& path, int& error)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        error = errno;
        return error == ENOENT || error == ENOTDIR ? PathKind::Missing : PathKind::Unreadable;
    }
    return S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::File;
}

void WriteText(std::FILE* stream, const QByteArray& utf8)
{
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stream);
}

bool IsTerminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) != 0;
}

const std::atomic<bool>& CatchStopRequests()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // SA_RESETHAND restores the default action after the first signal, so a second Ctrl+C ends the
    // program at once.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return gStop;
}

int StopStatus()
{
    // For example, SIGINT (2) gives 130 and SIGTERM (15) gives 143.
    return 128 + static_cast<int>(gSignal);
}

} // namespace tolvane::cli
