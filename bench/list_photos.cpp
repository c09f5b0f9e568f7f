// tolvane-list-bench: how long listing a big folder takes, as the window does it
// when the user picks a photo there.
//
//   tolvane-list-bench [--files N] [--repeat R]
//
// Makes a temporary folder of N empty files (default 10,000: nine in ten JPEG names,
// Japanese and ASCII, upper and lower case; the rest other files), lists it R times
// (default 5) and prints the best and the worst time. The folder is removed after.

#include "files/PhotoList.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace {

int Usage()
{
    std::fputs("Usage: tolvane-list-bench [--files N] [--repeat R]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int files = 10000;
    int repeat = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--files" && i + 1 < argc)
            files = std::atoi(argv[++i]);
        else if (arg == "--repeat" && i + 1 < argc)
            repeat = std::atoi(argv[++i]);
        else
            return Usage();
    }
    if (files < 1 || repeat < 1)
        return Usage();

    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "tolvane-list-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("tolvane-list-bench: mkdtemp");
        return 1;
    }
    const fs::path folder = pattern;
    const char* stems[] = {"写真", "IMG_", "旅行の記録", "DSC", "さくら"};
    const char* extensions[] = {".jpg", ".JPG", ".jpeg", ".Jpeg", ".jpg", ".jpg", ".JPG", ".jpeg", ".jpg", ".png"};
    for (int i = 0; i < files; ++i) {
        const std::string name = std::string(stems[i % 5]) + std::to_string(i) + extensions[i % 10];
        std::ofstream(folder / name).flush();
    }

    const QString picked = QString::fromStdString((folder / "写真0.jpg").string());
    double best = std::numeric_limits<double>::infinity();
    double worst = 0;
    std::size_t listed = 0;
    for (int r = 0; r < repeat; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const tolvane::PhotoListing listing = tolvane::ListPhotos(picked);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        listed = listing.photos.size();
        best = std::min(best, took.count());
        worst = std::max(worst, took.count());
    }
    fs::remove_all(folder);
    std::printf("%d files, %zu photos listed and sorted: best %.3f s, worst %.3f s of %d\n", files, listed, best, worst,
                repeat);
    return 0;
}
