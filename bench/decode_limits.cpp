// tolvane-limits-bench: what bounds a run from outside its photos, measured.
//
//   tolvane-limits-bench [--side N] [--photos N] [--workers N] [--budget-mib M] [--markers-mib M]
//
// Memory: makes a temporary folder of N photos (default 4) of a few hundred bytes whose
// progressive headers claim N × N pixels (default 25000, 4:2:0), runs the resize run
// over it with the given workers (default 4) and budget (default: fitted to the
// machine), and prints the peak resident memory beside what the photos would hold if
// all were decoded at once. Every photo fails or is written; both are fine here.
//
// Metadata: the same run over N camera-sized baseline photos each carrying M MiB of
// APP1 segments (default 400), with the budget fitted to the machine and with 1 GiB,
// and over one 6 MP progressive photo with 300 MiB of them between its scans beside
// the same photo without them; each run in a process of its own, whose peak resident
// memory is printed beside the budget.
//
// Stop: decodes a 65500 × 65500 gray header, asks it to stop after one second and
// prints how long the stop took to take effect, for each row route; then the same for
// a resize run and a gallery build whose first photo's 400 scans take seconds to read,
// beside the time that photo's whole decode takes.
//
// Scans: how long the refusal of a photo claiming 30000 × 30000 pixels in 600 scans
// takes.

#include "TestJpeg.h"
#include "decode/Jpeg.h"
#include "decode/MemoryBudget.h"
#include "files/PhotoList.h"
#include "gallery/Gallery.h"
#include "run/ResizeRun.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A 16 × 16 photo whose frame header claims side × side pixels.
tolvane::Bytes Claiming(int components, bool progressive, int side)
{
    return tolvane::test::ClaimingSize(
        tolvane::test::MakeJpeg({.width = 16, .height = 16, .components = components, .progressive = progressive}),
        side, side);
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

long PeakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Asks for a stop after `delay`, from a thread of its own, and notes when.
class DelayedStop {
public:
    explicit DelayedStop(Clock::duration delay)
        : thread_([this, delay] {
              std::this_thread::sleep_for(delay);
              asked_ = Clock::now();
              cancel = true;
          })
    {
    }
    // When the stop was asked for; waits for it.
    Clock::time_point Asked()
    {
        if (thread_.joinable())
            thread_.join();
        return asked_;
    }
    ~DelayedStop() { Asked(); }

    std::atomic<bool> cancel{false};

private:
    Clock::time_point asked_;
    std::thread thread_;
};

class Quiet : public tolvane::RunObserver {
public:
    void PhotoTurn(std::size_t) override {}
    void PhotoWritten(std::size_t) override {}
};

void MeasureMemory(int side, int photos, int workers, std::size_t budget)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tolvane-limits-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const tolvane::Bytes photo = Claiming(3, true, side);
    for (int i = 0; i < photos; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%d.jpg", i);
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(photo.data()), static_cast<std::streamsize>(photo.size()));
    }
    const tolvane::PhotoListing listing = tolvane::ListPhotos(QString::fromStdString(dir.string() + "/"));
    tolvane::RunOptions options;
    options.workers = workers;
    options.memoryBudget = budget;
    const std::size_t used = budget > 0 ? budget : tolvane::MemoryBudget::FitToMachine();
    // 4:2:0: luma's blocks and a quarter of them for each chroma, 128 bytes a block.
    const double coefficientsMiB = static_cast<double>(side) * side / 64.0 * 1.5 * 128.0 / (1 << 20);
    std::printf("memory: %d photos of %d x %d progressive 4:2:0, %d workers, budget %zu MiB\n", photos, side, side,
                workers, used >> 20);
    std::printf("  coefficients per photo %.0f MiB, all photos at once %.0f MiB\n", coefficientsMiB,
                coefficientsMiB * photos);
    Quiet quiet;
    const long before = PeakRssMiB();
    const Clock::time_point start = Clock::now();
    const tolvane::RunResult result = tolvane::RunResize(listing.folder, listing.photos, 160, quiet, options);
    const double elapsed = Seconds(Clock::now() - start);
    std::printf("  written %zu, %s, %.1f s\n", result.written,
                result.failure ? tolvane::FailureText(*result.failure).toStdString().c_str() : "no failure", elapsed);
    std::printf("  peak resident memory %ld MiB (before the run %ld MiB), budget %zu MiB\n", PeakRssMiB(), before,
                used >> 20);
    std::filesystem::remove_all(dir);
}

// Runs `work` in a process of its own; its peak resident memory in MiB, or -1 when it
// did not end well.
long PeakOfChild(const std::function<bool()>& work)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const bool done = work();
        std::fflush(stdout);
        _exit(done ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss / 1024;
}

// Where a segment may be put between the first scan and what follows it.
std::size_t EndOfFirstScan(const tolvane::Bytes& jpeg)
{
    std::size_t at = 2;
    while (at + 4 < jpeg.size() && !(jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA))
        at += 2 + static_cast<std::size_t>(jpeg[at + 2] << 8 | jpeg[at + 3]);
    at += 2 + static_cast<std::size_t>(jpeg[at + 2] << 8 | jpeg[at + 3]);
    while (at + 1 < jpeg.size() && !(jpeg[at] == 0xFF && jpeg[at + 1] != 0 && (jpeg[at + 1] & 0xF8) != 0xD0))
        ++at;
    return at;
}

// The photo with `mib` MiB of XMP-like APP1 segments, after its start marker or, for
// a progressive one, after its first scan; written as it is made.
void WriteWithMetadata(const std::filesystem::path& path, const tolvane::Bytes& photo, std::size_t mib)
{
    std::ofstream out(path, std::ios::binary);
    const bool progressive = tolvane::ReadJpegHeader(photo).progressive;
    const std::size_t split = progressive ? EndOfFirstScan(photo) : 2;
    out.write(reinterpret_cast<const char*>(photo.data()), static_cast<std::streamsize>(split));
    tolvane::Bytes segment(65537, 'x');
    segment[0] = 0xFF;
    segment[1] = 0xE1;
    segment[2] = 0xFF;
    segment[3] = 0xFF;
    const char kXmp[] = "http://ns.adobe.com/xap/1.0/";
    std::copy(kXmp, kXmp + sizeof kXmp, segment.begin() + 4);
    for (std::size_t written = 0; written < (mib << 20); written += segment.size())
        out.write(reinterpret_cast<const char*>(segment.data()), static_cast<std::streamsize>(segment.size()));
    out.write(reinterpret_cast<const char*>(photo.data() + split), static_cast<std::streamsize>(photo.size() - split));
}

void MeasureMetadata(int photos, int workers, std::size_t mib)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tolvane-metadata-bench";
    const auto run = [&](const tolvane::Bytes& photo, int count, std::size_t megabytes, std::size_t budget,
                         const char* what) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "p%d.jpg", i);
            WriteWithMetadata(dir / name, photo, megabytes);
        }
        const std::size_t used = budget > 0 ? budget : tolvane::MemoryBudget::FitToMachine();
        const Clock::time_point start = Clock::now();
        const long peak = PeakOfChild([&] {
            const tolvane::PhotoListing listing = tolvane::ListPhotos(QString::fromStdString(dir.string() + "/"));
            tolvane::RunOptions options;
            options.workers = workers;
            options.memoryBudget = used;
            Quiet quiet;
            const tolvane::RunResult result = tolvane::RunResize(listing.folder, listing.photos, 800, quiet, options);
            if (result.failure)
                std::printf("  %s\n", tolvane::FailureText(*result.failure).toStdString().c_str());
            return !result.failure && result.written == static_cast<std::size_t>(count);
        });
        std::printf("metadata: %s, %d workers: peak %ld MiB, budget %zu MiB, files %zu MiB, %.1f s%s\n", what, workers,
                    peak, used >> 20, (static_cast<std::size_t>(count) * (photo.size() + (megabytes << 20))) >> 20,
                    Seconds(Clock::now() - start), peak < 0 ? " (failed)" : "");
    };
    const tolvane::Bytes baseline = tolvane::test::MakeJpeg({.width = 4000, .height = 3000});
    char many[96];
    std::snprintf(many, sizeof many, "%d baseline 12 MP photos with %zu MiB of APP1", photos, mib);
    run(baseline, photos, mib, 0, many);
    run(baseline, photos, mib, std::size_t{1} << 30, many);
    const tolvane::Bytes progressive = tolvane::test::MakeJpeg({.width = 3000, .height = 2000, .progressive = true});
    run(progressive, 1, 0, 0, "a 6 MP progressive photo");
    run(progressive, 1, 300, 0, "the same with 300 MiB of APP1 between its scans");
    std::filesystem::remove_all(dir);
}

void MeasureScanRefusal()
{
    const tolvane::Bytes photo = tolvane::test::ClaimingSize(
        tolvane::test::MakeJpeg({.width = 40, .height = 24, .components = 1, .scans = 600}), 30000, 30000);
    const Clock::time_point start = Clock::now();
    const char* outcome = "decoded";
    try {
        tolvane::DecodeScaled(photo, 800);
    } catch (const tolvane::EOutOfResources&) {
        outcome = "refused";
    } catch (const tolvane::Exception& failure) {
        outcome = failure.what();
    }
    std::printf("scans: %zu bytes claiming 30000 x 30000 in 600 scans: %s in %.4f s\n", photo.size(), outcome,
                Seconds(Clock::now() - start));
}

void MeasureStop()
{
    struct Case {
        const char* name;
        tolvane::Bytes photo;
        tolvane::RowPath rows;
    };
    const tolvane::Bytes gray = Claiming(1, false, 65500);
    const tolvane::Bytes colour = Claiming(3, false, 65500);
    const Case cases[] = {
        {"65500 x 65500 gray", gray, tolvane::RowPath::Auto},
        {"65500 x 65500 colour, automatic route", colour, tolvane::RowPath::Auto},
        {"65500 x 65500 colour, every row", colour, tolvane::RowPath::EveryRow},
        // Its scans are read over the whole picture before the first row comes out.
        {"20000 x 20000 gray progressive", Claiming(1, true, 20000), tolvane::RowPath::Auto},
    };
    for (const Case& c : cases) {
        const tolvane::Bytes& photo = c.photo;
        const tolvane::RowPath rows = c.rows;
        DelayedStop stop(std::chrono::seconds(1));
        tolvane::DecodeOptions options;
        options.rows = rows;
        options.cancel = &stop.cancel;
        const Clock::time_point start = Clock::now();
        bool stopped = false;
        try {
            tolvane::DecodeScaled(photo, 160, options);
        } catch (const tolvane::DecodeCancelled&) {
            stopped = true;
        }
        const Clock::time_point ended = Clock::now();
        if (stopped)
            std::printf("stop: %s: stopped %.3f s after the request\n", c.name, Seconds(ended - stop.Asked()));
        else
            std::printf("stop: %s: decoded in %.3f s, before the request\n", c.name, Seconds(ended - start));
    }
}

// A stop asked while a run's first photo is being decoded: how soon each run ends.
void MeasureStopInRuns()
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tolvane-stop-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "photos");
    const tolvane::Bytes large = tolvane::test::ClaimingSize(
        tolvane::test::MakeJpeg({.width = 16, .height = 16, .components = 1, .progressive = true, .scans = 400}), 6000,
        6000);
    {
        std::ofstream out(dir / "photos" / "large.jpg", std::ios::binary);
        out.write(reinterpret_cast<const char*>(large.data()), static_cast<std::streamsize>(large.size()));
    }
    const Clock::time_point start = Clock::now();
    tolvane::RenderPhoto(large, 160);
    const double whole = Seconds(Clock::now() - start);
    const tolvane::PhotoListing listing = tolvane::ListPhotos(QString::fromStdString((dir / "photos").string() + "/"));
    const QString gallery = QString::fromStdString((dir / "gallery").string());
    const auto stopAfter = [&](const char* name, const std::function<void(const tolvane::RunOptions&)>& run) {
        DelayedStop stop(std::chrono::milliseconds(300));
        tolvane::RunOptions options;
        options.workers = 1;
        options.cancel = &stop.cancel;
        run(options);
        const double after = Seconds(Clock::now() - stop.Asked());
        std::printf("stop: %s: ended %.3f s after the request (%.3f of the photo's whole decode, %.2f s)\n", name,
                    after, after / whole, whole);
    };
    Quiet quiet;
    stopAfter("a resize run", [&](const tolvane::RunOptions& options) {
        tolvane::RunResize(listing.folder, listing.photos, 160, quiet, options);
    });
    stopAfter("a gallery build", [&](const tolvane::RunOptions& options) {
        tolvane::GalleryOptions galleryOptions;
        galleryOptions.run = options;
        tolvane::BuildGallery(listing.folder, listing.photos, gallery, quiet, galleryOptions);
    });
    std::filesystem::remove_all(dir);
}

int Usage()
{
    std::fputs("Usage: tolvane-limits-bench [--side N] [--photos N] [--workers N] [--budget-mib M] [--markers-mib M]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int side = 25000;
    int photos = 4;
    int workers = 4;
    std::size_t budgetMiB = 0;
    std::size_t markersMiB = 400;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return Usage();
        const int value = std::atoi(argv[++i]);
        if (value <= 0 || (arg != "--budget-mib" && arg != "--markers-mib" && value > 65500))
            return Usage();
        if (arg == "--side")
            side = value;
        else if (arg == "--photos")
            photos = value;
        else if (arg == "--workers")
            workers = value;
        else if (arg == "--budget-mib")
            budgetMiB = static_cast<std::size_t>(value);
        else if (arg == "--markers-mib")
            markersMiB = static_cast<std::size_t>(value);
        else
            return Usage();
    }
    MeasureScanRefusal();
    MeasureStop();
    MeasureStopInRuns();
    MeasureMetadata(photos, workers, markersMiB);
    MeasureMemory(side, photos, workers, budgetMiB << 20);
    return 0;
}
