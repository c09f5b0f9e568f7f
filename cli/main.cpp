// tolvane-resize: the window program's resize run, for scripts and benchmarks.

#include "Errors.h"
#include "PhotoList.h"
#include "ResizeRun.h"
#include "SizeRule.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

constexpr const char* kUsage =
    "使い方: tolvane-resize --size {160|320|512|800} [--workers N] パス\n"
    "Usage:  tolvane-resize --size {160|320|512|800} [--workers N] PATH\n";

constexpr const char* kHelp =
    "\n"
    "パスのフォルダ（パスがファイルならそのフォルダ）にある JPEG ファイル（.jpg, .jpeg）を\n"
    "すべて、長い辺が指定の大きさになるように縮小・拡大し、品質 90 のベースライン JPEG として\n"
    "上書き保存します。最初に失敗したファイルで止まります。\n"
    "\n"
    "Rewrites every JPEG file (.jpg, .jpeg) of the folder PATH (or of the folder that holds\n"
    "the file PATH) so that its long side has the given length, as baseline JPEG of quality\n"
    "90 without metadata, in place. Stops at the first file that fails.\n"
    "\n"
    "色: ICC プロファイル（Display P3、Adobe RGB、印刷用の CMYK など）が埋め込まれた写真は、\n"
    "縮小・拡大したあとの画素をそのプロファイルから sRGB に変換して保存します（知覚的、黒点補正\n"
    "あり）。プロファイルは書き込まないので、どのビューアーでも同じ色に見えます。プロファイルの\n"
    "ない写真、sRGB のプロファイルの写真、壊れたプロファイルの写真は色を変えません。\n"
    "\n"
    "Colours: a photo with an embedded ICC profile (Display P3, Adobe RGB, a press CMYK\n"
    "profile...) has its resized pixels converted from that profile to sRGB (perceptual,\n"
    "black-point compensation); no profile is written, so every viewer shows the same colours.\n"
    "Photos without a profile, with an sRGB profile or with a broken one keep their colours.\n"
    "\n"
    "  --size N      長い辺のピクセル数 / long side in pixels: 160, 320, 512 or 800\n"
    "  --workers N   同時に処理する数 / photos processed at once (default: one per core)\n"
    "  --help        この説明 / this help\n"
    "\n"
    "終了コード / exit status: 0 すべて保存 / all written, 1 失敗 / a photo failed,\n"
    "2 引数の誤り / bad arguments.\n";

int Usage(const char* problem)
{
    if (problem)
        std::fprintf(stderr, "tolvane-resize: %s\n", problem);
    std::fputs(kUsage, stderr);
    return 2;
}

// One line on a terminal: photos done / total, redrawn in place.
class TerminalProgress : public tolvane::RunObserver {
public:
    explicit TerminalProgress(std::size_t total) : total_(total), enabled_(isatty(STDERR_FILENO) != 0) {}

    void PhotoTurn(std::size_t) override {}
    void PhotoWritten(std::size_t index) override { Draw(index + 1); }
    void Start() { Draw(0); }
    void End()
    {
        if (enabled_ && drawn_)
            std::fputc('\n', stderr);
    }

private:
    void Draw(std::size_t done)
    {
        if (!enabled_ || total_ == 0)
            return;
        constexpr std::size_t kWidth = 40;
        const std::size_t filled = done * kWidth / total_;
        std::string bar(filled, '#');
        bar.resize(kWidth, '.');
        std::fprintf(stderr, "\r[%s] %zu / %zu", bar.c_str(), done, total_);
        std::fflush(stderr);
        drawn_ = true;
    }

    std::size_t total_;
    bool enabled_;
    bool drawn_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() != argc - 1)
        return Usage("unexpected arguments");

    int longSide = 0;
    int workers = 0;
    QString path;
    QByteArray rawPath; // as given: Qt decodes arguments lossily
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == u"--help" || arg == u"-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == u"--size" || arg == u"--workers") {
            if (i + 1 >= args.size())
                return Usage("missing value");
            bool ok = false;
            const int value = args[++i].toInt(&ok);
            if (arg == u"--size") {
                if (!ok || std::find(tolvane::kPresetLongSides.begin(), tolvane::kPresetLongSides.end(), value) ==
                               tolvane::kPresetLongSides.end())
                    return Usage("size must be 160, 320, 512 or 800");
                longSide = value;
            } else {
                if (!ok || value < 1 || value > 256)
                    return Usage("workers must be 1 to 256");
                workers = value;
            }
            continue;
        }
        if (arg == u"--") { // everything after is the path, even if it starts with a dash
            if (i + 1 != args.size() - 1 || !path.isEmpty())
                return Usage("exactly one path is expected");
            path = args[i + 1];
            rawPath = argv[i + 2];
            break;
        }
        if (arg.startsWith(u'-'))
            return Usage("unknown option");
        if (!path.isEmpty())
            return Usage("exactly one path is expected");
        path = arg;
        rawPath = argv[i + 1];
    }
    if (longSide == 0)
        return Usage("--size is required");
    if (path.isEmpty())
        return Usage("a path is required");
    // A path that is not valid UTF-8 would be decoded into another name, which may
    // be another folder: refused rather than guessed.
    if (QFile::encodeName(path) != rawPath)
        return Usage("the path is not valid UTF-8");

    // A folder is listed as the folder of a file inside it.
    if (QFileInfo(path).isDir() && !path.endsWith(u'/'))
        path += u'/';
    const tolvane::PhotoListing listing = tolvane::ListPhotos(path);
    if (!QFileInfo(listing.folder.isEmpty() ? QStringLiteral(".") : listing.folder).isDir())
        return Usage("no such folder");

    TerminalProgress progress(listing.photos.size());
    progress.Start();
    tolvane::RunOptions options;
    options.workers = workers;
    const tolvane::RunResult result =
        tolvane::RunResize(listing.folder, listing.photos, longSide, progress, options);
    progress.End();

    if (result.failure) {
        // The path first, so a failure in a folder of hundreds says which photo it was.
        const tolvane::Failure& failure = *result.failure;
        const QString line = failure.path.isEmpty() ? tolvane::FailureText(failure)
                                                    : failure.path + QStringLiteral(": ") + tolvane::FailureText(failure);
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
