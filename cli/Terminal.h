// What the command-line front ends share: how they read numbers, report a failure and
// draw their progress.
#pragma once

#include "Errors.h"
#include "ResizeRun.h"

#include <QString>

#include <cstddef>
#include <optional>

namespace tolvane::cli {

// A number exactly as a person types it: digits only, no sign, no blank, no leading
// zero, at most `most`.
std::optional<int> StrictNumber(const QString& text, int most);

// "PATH: message" on stderr, so a failure in a folder of hundreds says which photo it was.
void PrintFailure(const Failure& failure);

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
