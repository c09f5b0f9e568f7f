// tolvane-window-run-bench: the window's resize run beside the engine's own run, as
// tolvane-resize makes it, on the same folder with every worker, in one process.
//
//   tolvane-window-run-bench [--size N] [--reps R] PHOTO_FOLDER
//
// Copies the folder's photos afresh before every timed run (outside the timing), then
// times R runs of each kind, interleaved with each going first in turn, and prints the best of each and their ratio:
// the engine's time over the window's (1.00: as fast; the goal is at least 0.97).
// Run it with QT_QPA_PLATFORM=offscreen or on an X server.

#include "TForm1.h"
#include "TolvaneApplication.h"
#include "decode/SizeRule.h"
#include "files/PhotoList.h"
#include "run/ResizeRun.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int Usage()
{
    std::fputs("Usage: tolvane-window-run-bench [--size N] [--reps R] PHOTO_FOLDER\n", stderr);
    return 2;
}

// The pristine photos into a fresh work folder, written back to disk before timing starts.
void Restore(const fs::path& from, const fs::path& work)
{
    fs::remove_all(work);
    fs::create_directories(work);
    for (const fs::directory_entry& entry : fs::directory_iterator(from))
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), work / entry.path().filename());
    ::sync();
}

class NoProgress final : public tolvane::RunObserver {
public:
    void PhotoTurn(std::size_t) override {}
    void PhotoWritten(std::size_t) override {}
};

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    int size = 512;
    int reps = 3;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc)
            size = std::atoi(argv[++i]);
        else if (arg == "--reps" && i + 1 < argc)
            reps = std::atoi(argv[++i]);
        else if (!arg.empty() && arg[0] != '-' && folder.empty())
            folder = arg;
        else
            return Usage();
    }
    if (folder.empty() || reps < 1)
        return Usage();

    tolvane::app::UseDevicePixels();
    char name[] = "tolvane";
    char* qtArgv[] = {name, nullptr};
    int qtArgc = 1;
    tolvane::app::TolvaneApplication app(qtArgc, qtArgv);
    app.SetErrorShower(
        [](const QString& text, const QString&) { std::fprintf(stderr, "failure: %s\n", qPrintable(text)); });

    QTemporaryDir scratch;
    const fs::path work = fs::path(scratch.path().toStdString()) / "photos";
    const QString workFolder = QString::fromStdString(work.string()) + u'/';

    tolvane::ui::TForm1 form;
    form.FormCreate();
    const int presetIndex =
        static_cast<int>(std::find(tolvane::kPresetLongSides.begin(), tolvane::kPresetLongSides.end(), size) -
                         tolvane::kPresetLongSides.begin());
    if (presetIndex >= static_cast<int>(tolvane::kPresetLongSides.size()))
        return Usage();
    form.RadioGroup2->SetItemIndex(presetIndex);
    form.show();

    double bestEngine = std::numeric_limits<double>::infinity();
    double bestWindow = bestEngine;
    std::size_t photos = 0;
    // The engine's run, as tolvane-resize makes it: list the folder, run with every worker.
    const auto timeEngine = [&] {
        Restore(folder, work);
        const Clock::time_point start = Clock::now();
        const tolvane::PhotoListing listing = tolvane::ListPhotos(workFolder);
        NoProgress none;
        const tolvane::RunResult engine = tolvane::RunResize(listing.folder, listing.photos, size, none);
        const double seconds = Seconds(start);
        photos = listing.photos.size();
        return engine.failure || engine.written != photos ? -1.0 : seconds;
    };
    // The window's: the folder listed as a chosen one is, the button pressed, until the
    // window shows the run's end.
    const auto timeWindow = [&] {
        Restore(folder, work);
        QSignalSpy ended(&form, &tolvane::ui::TForm1::runEnded);
        const Clock::time_point start = Clock::now();
        form.ListPhotos(workFolder);
        form.Button3Click();
        if (ended.isEmpty() && !ended.wait(600'000))
            return -1.0;
        const double seconds = Seconds(start);
        return form.ProgressBar1->isVisible() ? -1.0 : seconds; // still shown: the run failed
    };
    for (int rep = 0; rep < reps; ++rep) {
        // Each goes first every other time, so neither gains from the other's warm caches.
        double engineSeconds = 0;
        double windowSeconds = 0;
        if (rep % 2 == 0) {
            engineSeconds = timeEngine();
            windowSeconds = timeWindow();
        } else {
            windowSeconds = timeWindow();
            engineSeconds = timeEngine();
        }
        if (engineSeconds < 0 || windowSeconds < 0) {
            std::fputs(engineSeconds < 0 ? "the engine's run failed\n" : "the window's run failed\n", stderr);
            return 1;
        }
        std::printf("  run %d: engine %.3f s, window %.3f s\n", rep + 1, engineSeconds, windowSeconds);
        bestEngine = std::min(bestEngine, engineSeconds);
        bestWindow = std::min(bestWindow, windowSeconds);
    }
    std::printf("Window run vs engine run, %zu photos at %d, every worker, best of %d:\n", photos, size, reps);
    std::printf("  engine %.3f s, window %.3f s, ratio %.3f (engine / window; goal >= 0.97)\n", bestEngine, bestWindow,
                bestEngine / bestWindow);
    return 0;
}
