/*
 * Gives the Windows versions of the terminal helpers. Arguments are taken as UTF-16 from the
 * system's command line, so no decoding can change them. Paths are probed through file attributes.
 * Text meant for a console is written as UTF-16. A console control handler sets the stop flag and
 * records a signal number, so both platforms report the same exit statuses.
 */
#include "Terminal.h"

#include <QDir>

#include <csignal>
#include <cstdio>

#include <windows.h>
#include <io.h>

namespace tolvane::cli {
namespace {

std::atomic<bool> gStop{false};
// Holds SIGINT or SIGTERM so that StopStatus gives 130 or 143 as on POSIX.
std::atomic<int> gSignal{0};

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (gStop.load())
        return FALSE; // the second request: the system's default ends the program
    // Only Ctrl+C counts as SIGINT; Ctrl+Break and the closing, logoff and shutdown events all
    // report SIGTERM.
    gSignal.store(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    gStop.store(true);
    // The system ends the program when this returns from a closing console; waiting
    // here gives the photo being written its time to finish first.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::Sleep(INFINITE);
    return TRUE;
}

HANDLE ConsoleOf(std::FILE* stream)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console, so a stream redirected to a file or pipe gives
    // nullptr.
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

} // namespace

void PrintFailure(const Failure& failure)
{
    const QString line = failure.path.isEmpty()
                             ? FailureText(failure)
                             : QDir::toNativeSeparators(failure.path) + QStringLiteral(": ") + FailureText(failure);
    WriteText(stderr, (line + u'\n').toUtf8());
}

// argc is ignored: the arguments are split again from the system's wide command line, whose first
// entry is the program and is skipped.
CommandLine::CommandLine(int, char** argv) : argv_(argv)
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        // Left inconsistent so that main refuses to run rather than work on no arguments.
        consistent_ = false;
        return;
    }
    for (int i = 1; i < count; ++i)
        arguments_.push_back(QString::fromWCharArray(wide[i]));
    ::LocalFree(wide);
}

bool CommandLine::Exact(qsizetype) const
{
    // Arguments here were never decoded from bytes, so each is exactly what was typed.
    return true;
}

PathKind Probe(const QString& path, int& error)
{
    const DWORD attributes = ::GetFileAttributesW(reinterpret_cast<const wchar_t*>(path.utf16()));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = static_cast<int>(::GetLastError());
        // Only these codes count as a path that is not there; any other, such as access denied, is
        // Unreadable with the code kept in error.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
                       error == ERROR_BAD_NETPATH
                   ? PathKind::Missing
                   : PathKind::Unreadable;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Folder : PathKind::File;
}

void WriteText(std::FILE* stream, const QByteArray& utf8)
{
    if (const HANDLE console = ConsoleOf(stream)) {
        // Bytes still buffered in the C stream are flushed first, so they appear before the
        // console text.
        std::fflush(stream);
        const QString text = QString::fromUtf8(utf8);
        const auto* data = reinterpret_cast<const wchar_t*>(text.utf16());
        for (qsizetype done = 0; done < text.size();) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<qsizetype>(text.size() - done, 16384));
            // A failed write or one that wrote nothing ends the loop, which would otherwise never
            // advance.
            if (!::WriteConsoleW(console, data + done, chunk, &written, nullptr) || written == 0)
                return;
            done += written;
        }
        return;
    }
    // Not a console (a file or pipe): the UTF-8 bytes go through unchanged.
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stream);
}

bool IsTerminal(std::FILE* stream)
{
    return ConsoleOf(stream) != nullptr;
}

const std::atomic<bool>& CatchStopRequests()
{
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    return gStop;
}

int StopStatus()
{
    return 128 + gSignal.load();
}

} // namespace tolvane::cli
