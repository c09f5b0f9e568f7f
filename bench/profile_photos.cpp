// tolvane-profile-photos: the folders colour.sh times crafted colour profiles on.
//
//   tolvane-profile-photos DIR
//
// Writes one folder under DIR per case: the same photo untagged, then carrying each
// crafted profile (the ways a profile was found to wipe, stall or swell a run), and
// forty small photos untagged, with distinct junk profiles of 16 MB and with distinct
// valid profiles of 6 MB. Prints one line per folder: its name, the folder it is to be
// held against, and what it holds.

#include "TestIcc.h"
#include "TestJpeg.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tolvane::Bytes;
namespace test = tolvane::test;

void Write(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

class Cases {
public:
    explicit Cases(fs::path root) : root_(std::move(root)) {}

    // `count` photos, made one at a time by `photo`.
    void Add(const std::string& name, const std::string& against, const std::string& what, int count,
             const std::function<Bytes(int)>& photo)
    {
        const fs::path folder = root_ / name;
        fs::create_directories(folder);
        for (int i = 0; i < count; ++i) {
            char file[32];
            std::snprintf(file, sizeof file, "p%02d.jpg", i);
            Write(folder / file, photo(i));
        }
        std::printf("%s\t%s\t%s\n", name.c_str(), against.c_str(), what.c_str());
    }

    void Add(const std::string& name, const std::string& against, const std::string& what, const Bytes& photo)
    {
        Add(name, against, what, 1, [&](int) { return photo; });
    }

private:
    fs::path root_;
};

// 1600 × 1200: a decode of about a tenth of a second, which a profile should not
// outweigh.
Bytes Photo(int components, const Bytes& profile)
{
    return test::MakeJpeg({.width = 1600, .height = 1200, .components = components, .iccProfile = profile});
}

Bytes SmallPhoto(const Bytes& profile)
{
    return test::MakeJpeg({.width = 320, .height = 240, .iccProfile = profile});
}

std::string Slug(const char* name)
{
    std::string slug;
    for (const char* c = name; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)))
            slug += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        else if (!slug.empty() && slug.back() != '-')
            slug += '-';
    }
    return slug;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: tolvane-profile-photos DIR\n", stderr);
        return 2;
    }
    Cases cases(argv[1]);
    cases.Add("untagged", "untagged", "1600 x 1200, no profile", Photo(3, {}));
    cases.Add("untagged-cmyk", "untagged-cmyk", "1600 x 1200 CMYK, no profile", Photo(4, {}));
    cases.Add("display-p3", "untagged", "Display P3", Photo(3, test::DisplayP3Icc()));
    for (const test::CraftedProfile& crafted : test::CraftedProfiles()) {
        const bool cmyk = crafted.components == 4;
        cases.Add(Slug(crafted.name), cmyk ? "untagged-cmyk" : "untagged",
                  std::string(crafted.name) + ", " + std::to_string(crafted.profile.size()) + " bytes",
                  Photo(crafted.components, crafted.profile));
    }
    const Bytes twoStages = test::SegmentedCurvesIcc(65535, 2);
    cases.Add("segmented-curves-two-stages", "untagged",
              "multi-process elements, two stages, " + std::to_string(twoStages.size()) + " bytes",
              Photo(3, twoStages));

    cases.Add("forty-untagged", "forty-untagged", "40 photos of 320 x 240, no profile", 40,
              [](int) { return SmallPhoto({}); });
    cases.Add("forty-junk-16mb", "forty-untagged", "40 photos, distinct 16 MB junk profiles", 40, [](int i) {
        Bytes profile = test::JunkIcc(16'000'000);
        profile[200] = static_cast<std::uint8_t>(i);
        return SmallPhoto(profile);
    });
    cases.Add("forty-valid-6mb", "forty-untagged", "40 photos, distinct valid 6 MB profiles", 40, [](int i) {
        const std::string text(6'000'000, static_cast<char>('a' + i % 26));
        return SmallPhoto(test::DisplayP3Icc(
            test::SrgbCurveData(), false,
            {{"cprt", test::TextData(text.c_str())}, {"targ", test::TextData(std::to_string(i).c_str())}}));
    });
    return 0;
}
