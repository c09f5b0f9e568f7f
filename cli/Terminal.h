// What the command-line front ends share: how they read numbers, report a failure and
// draw their progress.
#pragma once

#include "Errors.h"
#include "run/ResizeRun.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <optional>

namespace tolvane::cli {

// A number exactly as a person types it: digits only, no sign, no blank, no leading
// zero, at most `most`.
std::optional<int> StrictNumber(const QString& text, int most);

// "PATH: message" on stderr, so a failure in a folder of hundreds says which photo it was.
void PrintFailure(const Failure& failure);

// The arguments after the program's name: bytes decoded as Qt does on POSIX, the
// system's UTF-16 on Windows.
class CommandLine {
public:
    CommandLine(int argc, char** argv);
    const QStringList& arguments() const { return arguments_; }
    // False when the system's arguments and Qt's disagree in number.
    bool consistent() const { return consistent_; }
    // The argument is exactly what was given: a name that is not valid UTF-8 would
    // be decoded into another name, which may be another folder.
    bool Exact(qsizetype index) const;

private:
    QStringList arguments_;
    char** argv_;
    bool consistent_ = true;
};

enum class PathKind { Missing, File, Folder, Unreadable };

// What path names; error holds the system's reason for Unreadable.
PathKind Probe(const QString& path, int& error);

// UTF-8 text to a standard stream: on a Windows console as UTF-16, so that it shows
// as written; elsewhere the bytes as they are.
void WriteText(std::FILE* stream, const QByteArray& utf8);

// Whether the stream is an interactive terminal or console.
bool IsTerminal(std::FILE* stream);

// Ctrl+C (SIGINT) and SIGTERM (on Windows Ctrl+Break and closing the console too)
// stop the run after the photo being written; a second one ends the program at once.
// The flag is set once a stop was asked for.
const std::atomic<bool>& CatchStopRequests();
// The exit status of a stopped run: 128 + the signal's number.
int StopStatus();

// One line on a terminal: photos done / total, redrawn in place. Silent when stderr is
// no terminal.
class TerminalProgress : public RunObserver {
public:
    explicit TerminalProgress(std::size_t total);

    void PhotoTurn(std::size_t) override {}
    void PhotoWritten(std::size_t index) override { Draw(index + 1); }
    void Start() { Draw(0); }
    void End();

private:
    void Draw(std::size_t done);

    std::size_t total_;
    bool enabled_;
    bool drawn_ = false;
};

} // namespace tolvane::cli
