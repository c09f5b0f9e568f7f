// tolvane-gallery: builds a gallery of a photo folder into another folder.

#include "Errors.h"
#include "Terminal.h"
#include "decode/SizeRule.h"
#include "files/PhotoList.h"
#include "gallery/Gallery.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace {

using tolvane::cli::PrintFailure;
using tolvane::cli::StrictNumber;
using tolvane::cli::TerminalProgress;
using tolvane::cli::WriteText;

// Printed on stderr after an argument error and on stdout before the help.
constexpr const char* kUsage =
    "使い方: tolvane-gallery [--thumb N] [--size N] [--sort name|date] [--originals link|copy]\n"
    "                        [--flat] [--interval S] [--title TEXT] 写真フォルダ 出力フォルダ\n"
    "Usage:  tolvane-gallery [--thumb N] [--size N] [--sort name|date] [--originals link|copy]\n"
    "                        [--flat] [--interval S] [--title TEXT] SOURCE OUTPUT\n";

constexpr const char* kHelp =
    "\n"
    "写真フォルダの JPEG ファイル（.jpg, .jpeg）から、出力フォルダにギャラリーを作ります。\n"
    "写真ごとのサムネイルと縮小コピー（高解像度の画面向けに 2 倍の大きさも）、一覧ページ\n"
    "index.html、写真ごとのページとスライドショーです。写真に記録された説明と撮影日時も\n"
    "表示します（位置情報などほかの情報は載せません）。写真フォルダには何も書き込みません。出力フォルダは写真フォルダの"
    "外に置き、\n"
    "空か、以前このコマンドで作ったギャラリーである必要があります。作り直しでは変わった\n"
    "ものだけを書き直し、なくなった写真のファイルは消します。読めない写真は飛ばして\n"
    "知らせ、ほかの写真でギャラリーを作ります。写真のあるサブフォルダ（どの深さでも。隠し\n"
    "フォルダとフォルダへのリンクは除きます）はそれぞれアルバムになり、上のアルバムの一覧に\n"
    "表紙とアルバム自身の写真の枚数（とサブアルバムの数）を示すタイルで表示されます。\n"
    "\n"
    "Builds a gallery of the JPEG files (.jpg, .jpeg) of SOURCE in OUTPUT: a thumbnail and a\n"
    "view copy of each photo (and each at twice the size for high-density screens), an index\n"
    "page index.html, a page per photo and a slide show. The caption and time taken recorded\n"
    "in a photo are shown; nothing else of its metadata (no place) reaches the gallery.\n"
    "Nothing in SOURCE is written. OUTPUT must lie outside SOURCE and be empty or a gallery\n"
    "this command made; a rebuild rewrites only what changed and removes the files of photos\n"
    "that are gone. A photo that cannot be read is left out and reported; the gallery is\n"
    "made of the others. Each subfolder holding photos, at any depth (hidden folders and\n"
    "links to folders left out), becomes an album with its own index, pages and slide show,\n"
    "shown in the album above as a tile with its cover and the count of its own photos\n"
    "(and of its sub-albums, apart). Open OUTPUT/index.html in a browser; no web server\n"
    "is needed.\n"
    "\n"
    "  --thumb N      サムネイルの長い辺 / thumbnail long side: 160, 320, 512, 800 (160)\n"
    "  --size N       コピーの長い辺 / copy long side: 160, 320, 512, 800 (800)\n"
    "  --sort ORDER   写真の順 / order of the photos: name, or date (time taken; photos\n"
    "                 without one after those with one) (name)\n"
    "  --originals HOW  元の写真のダウンロード / a download link to each original photo:\n"
    "                 link (to SOURCE, so both keep their places) or copy (into OUTPUT).\n"
    "                 元の写真は位置情報を含むすべての情報を持ちます / originals carry all\n"
    "                 their metadata, places (GPS) included (none)\n"
    "  --flat         アルバムを作らず、写真フォルダ直下の写真だけ / the photos of SOURCE\n"
    "                 only, without albums\n"
    "  --interval S   スライドショーの間隔（秒） / slide show interval in seconds,\n"
    "                 0.1 to 3600 (5)\n"
    "  --title TEXT   ギャラリーの題名 / gallery title (the name of SOURCE)\n"
    "  --workers N    同時に処理する数 / photos processed at once (default: one per core)\n"
    "  --help         この説明 / this help\n"
    "\n"
    "終了コード / exit status: 0 完成 / built, 1 写真を飛ばした、または出力の失敗 /\n"
    "a photo was left out or the output failed, 2 引数の誤り / bad arguments.\n";

// Returns 2, the exit status for bad arguments; a null problem prints only the usage.
int Usage(const char* problem)
{
    if (problem)
        WriteText(stderr, QByteArray("tolvane-gallery: ") + problem + '\n');
    WriteText(stderr, kUsage);
    return 2;
}

// True only for a value listed in kPresetLongSides.
bool IsPreset(int value)
{
    return std::find(tolvane::kPresetLongSides.begin(), tolvane::kPresetLongSides.end(), value) !=
           tolvane::kPresetLongSides.end();
}

} // namespace

int main(int argc, char** argv)
{
    // The application is built first, since the POSIX CommandLine reads its arguments from
    // QCoreApplication.
    QCoreApplication app(argc, argv);
    const tolvane::cli::CommandLine line(argc, argv);
    if (!line.consistent())
        return Usage("unexpected arguments");
    const QStringList& args = line.arguments();

    tolvane::GalleryOptions options;
    QStringList paths;
    QList<qsizetype> pathIndices;
    // Set by "--": from then on every argument is a path, even one starting with a dash.
    bool onlyPaths = false;
    bool flat = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (!onlyPaths && (arg == u"--help" || arg == u"-h")) {
            WriteText(stdout, kUsage);
            WriteText(stdout, kHelp);
            return 0;
        }
        // Each of these options takes the next argument as its value; given twice, the later value
        // replaces the earlier.
        if (!onlyPaths && (arg == u"--thumb" || arg == u"--size" || arg == u"--interval" || arg == u"--title" ||
                           arg == u"--workers" || arg == u"--sort" || arg == u"--originals")) {
            if (i + 1 >= args.size())
                return Usage("missing value");
            // i now points at the value, so the Exact check below compares the value's own argv
            // entry.
            const QString value = args[++i];
            bool ok = false;
            if (arg == u"--title") {
                if (!line.Exact(i))
                    return Usage("the title is not valid UTF-8");
                options.title = value;
            } else if (arg == u"--sort") {
                if (value != u"name" && value != u"date")
                    return Usage("sort must be name or date");
                options.order = value == u"date" ? tolvane::GalleryOrder::Date : tolvane::GalleryOrder::Name;
            } else if (arg == u"--originals") {
                if (value != u"link" && value != u"copy")
                    return Usage("originals must be link or copy");
                options.originals =
                    value == u"link" ? tolvane::GalleryOriginals::Link : tolvane::GalleryOriginals::Copy;
            } else if (arg == u"--interval") {
                const double seconds = value.toDouble(&ok);
                if (!ok || !std::isfinite(seconds) || seconds < 0.1 || seconds > 3600)
                    return Usage("interval must be 0.1 to 3600 seconds");
                // Rounded to milliseconds: 2.5 gives 2500, and 0.1234 gives 123.
                options.intervalMs = static_cast<int>(std::lround(seconds * 1000));
            } else if (arg == u"--workers") {
                // StrictNumber refuses 0 and leading zeros, so an accepted value is at least 1.
                const std::optional<int> workers = StrictNumber(value, tolvane::kMaxWorkers);
                if (!workers)
                    return Usage("workers must be 1 to 256");
                options.run.workers = *workers;
            } else {
                // The last preset only bounds the digits; 300 passes that bound but fails
                // IsPreset.
                const std::optional<int> side = StrictNumber(value, tolvane::kPresetLongSides.back());
                if (!side || !IsPreset(*side))
                    return Usage("sizes must be 160, 320, 512 or 800");
                (arg == u"--thumb" ? options.thumbSide : options.copySide) = *side;
            }
            continue;
        }
        if (!onlyPaths && arg == u"--flat") {
            flat = true;
            continue;
        }
        if (!onlyPaths && arg == u"--") {
            onlyPaths = true;
            continue;
        }
        // A lone "-" also starts with a dash and is refused here.
        if (!onlyPaths && arg.startsWith(u'-'))
            return Usage("unknown option");
        paths.push_back(arg);
        // The position in args is kept so Exact can compare each path with its own argv entry.
        pathIndices.push_back(i);
    }
    // "a b c" and a single path are both refused; the order is SOURCE, then OUTPUT.
    if (paths.size() != 2)
        return Usage("a photo folder and an output folder are expected");
    // A path that is not valid UTF-8 would be decoded into another name, which may be
    // another folder: refused rather than guessed.
    for (qsizetype i = 0; i < paths.size(); ++i)
        if (!line.Exact(pathIndices[i]))
            return Usage("a path is not valid UTF-8");

    QString source = paths[0];
    if (!QFileInfo(source).isDir())
        return Usage("no such photo folder");
    // The trailing slash makes ListPhotos take the folder itself; separators are normalised first,
    // so a Windows backslash counts too.
    if (!QDir::fromNativeSeparators(source).endsWith(u'/'))
        source += u'/';
    const tolvane::PhotoListing listing = tolvane::ListPhotos(source);
    if (listing.failure) { // an unreadable folder is no empty gallery
        PrintFailure(*listing.failure);
        return 1;
    }

    // With --flat, no albums are made from subfolders.
    const tolvane::GallerySource gallery = tolvane::ListGallery(listing, paths[1], !flat);
    // The bar counts every photo the gallery will hold, across all albums.
    TerminalProgress progress(gallery.PhotoCount());
    const tolvane::GalleryResult result = tolvane::BuildGallery(gallery, paths[1], progress, options);
    // End ends the bar's line, so the failure lines below start on lines of their own.
    progress.End();

    // Each skipped photo is named, and the build still completes with the others.
    for (const tolvane::Failure& skipped : result.skipped)
        PrintFailure(skipped);
    if (result.run.failure)
        PrintFailure(*result.run.failure);
    // Any skipped photo or run failure gives 1, even though the gallery was written.
    return result.run.failure || !result.skipped.empty() ? 1 : 0;
}
