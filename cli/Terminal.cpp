/*
 * Parses numbers the way the command lines accept them and draws a one-line progress bar on
 * stderr, redrawn in place by the run's observer callbacks and closed by End.
 */
#include "Terminal.h"

#include <cstdio>
#include <string>

namespace tolvane::cli {

std::optional<int> StrictNumber(const QString& text, int most)
{
    // Six digits at most keeps the value below 1,000,000, so it cannot overflow an int; refusing a
    // leading '0' also refuses "0" itself.
    if (text.isEmpty() || text.size() > 6 || text.front() == u'0')
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value > most)
        return std::nullopt;
    return value;
}

TerminalProgress::TerminalProgress(std::size_t total) : total_(total), enabled_(IsTerminal(stderr)) {}

void TerminalProgress::End()
{
    if (enabled_ && drawn_)
        std::fputc('\n', stderr);
}

void TerminalProgress::Draw(std::size_t done)
{
    if (!enabled_ || total_ == 0)
        return;
    constexpr std::size_t kWidth = 40;
    // Filled share of the bar: done 50 of total 200 gives 50 * 40 / 200 = 10 '#'; resize pads with
    // '.' up to 40 and would cut anything longer.
    std::string bar(done * kWidth / total_, '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r[%s] %zu / %zu", bar.c_str(), done, total_);
    std::fflush(stderr);
    drawn_ = true;
}

} // namespace tolvane::cli
