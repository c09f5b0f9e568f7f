// tolvane-resize: the window program's resize run, for scripts and benchmarks.

#include "Errors.h"
#include "Terminal.h"
#include "Version.h"
#include "decode/SizeRule.h"
#include "files/PhotoFile.h"
#include "files/PhotoList.h"
#include "run/ResizeRun.h"
#include "trash/Trash.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

namespace {

using tolvane::cli::PathKind;
using tolvane::cli::PrintFailure;
using tolvane::cli::StrictNumber;
using tolvane::cli::TerminalProgress;
using tolvane::cli::WriteText;

// The sizes, as "160|320|512|800" or "160, 320, 512 or 800".
std::string Sizes(const char* separator, const char* last)
{
    // With separator ", ", last " or " and the presets 160, 320, 512, 800, the result is "160,
    // 320, 512 or 800"; the last separator is used only before the final entry.
    std::string text;
    for (std::size_t i = 0; i < tolvane::kPresetLongSides.size(); ++i) {
        if (i > 0)
            text += i + 1 == tolvane::kPresetLongSides.size() ? last : separator;
        text += std::to_string(tolvane::kPresetLongSides[i]);
    }
    return text;
}

// The "|" form is used for both separators, giving "{160|320|512|800}".
std::string UsageText()
{
    const std::string sizes = Sizes("|", "|");
    return "使い方: tolvane-resize --size {" + sizes +
           "} [--workers N] [--no-trash] パス\n"  //
           "        tolvane-resize --undo パス\n" //
           "Usage:  tolvane-resize --size {" +
           sizes +
           "} [--workers N] [--no-trash] PATH\n"  //
           "        tolvane-resize --undo PATH\n" //
           "        tolvane-resize --version\n";
}

// A format string: asprintf fills %s with the sizes and %d with kMaxWorkers, so a literal percent
// sign in it would have to be written %%.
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
    "元の写真: 上書きされる前の写真はデスクトップのごみ箱に移り、ファイルマネージャーから\n"
    "元に戻せます（コピーではないので時間はかかりませんが、ごみ箱を空にするまで場所を取ります）。\n"
    "ごみ箱が使えないフォルダ（ネットワーク上のフォルダなど）では、--no-trash がなければ何も\n"
    "書き換えずに終了コード 2 で止まります。--undo はそのフォルダの最後のサイズ変更を元に戻します。\n"
    "元に戻すのは、そのサイズ変更が書いたままの写真だけで、その後に変更された写真はそのままにして\n"
    "名前を表示します。もう一度 --undo すると、その前のサイズ変更を元に戻します（元の写真が\n"
    "ごみ箱に残っている限り）。\n"
    "\n"
    "Originals: each photo's old file goes to the desktop's trash, where the file manager can\n"
    "restore it (it is not copied, so this costs no time, but it takes space until the trash\n"
    "is emptied). In a folder where no trash can hold the originals (a network share, say) the\n"
    "run writes nothing and exits 2, unless given --no-trash. --undo puts back the originals of\n"
    "the folder's most recent run, but only for photos that are still exactly what that run\n"
    "wrote; a photo changed since is left alone and named. A second --undo takes back the run\n"
    "before, as long as its originals are still in the trash.\n"
    "Windows では元の写真はごみ箱に移ります（ネットワークドライブやリムーバブルドライブを除く）。\n"
    "On Windows the originals go to the Recycle Bin (not on network or removable drives).\n"
    "\n"
    "  --size N      長い辺のピクセル数 / long side in pixels: %s\n"
    "  --workers N   同時に処理する数 / photos processed at once, 1 to %d (default: one per core)\n"
    "  --no-trash    元の写真を残さない / do not keep the originals in the trash\n"
    "  --undo        最後のサイズ変更を元に戻す / put back the originals of the last run\n"
    "  --version     版 / version\n"
    "  --help        この説明 / this help\n"
    "\n"
    "終了コード / exit status:\n"
    "  0    すべて保存、すべて元に戻した / every photo written, or every original put back\n"
    "  1    失敗（写真かフォルダ）、元に戻せない写真 / a photo or the folder failed, or a photo\n"
    "       was left as it is by --undo\n"
    "  2    引数の誤り、存在しないパス、ごみ箱が使えない / bad arguments, PATH does not exist, or\n"
    "       no trash can hold the originals (without --no-trash)\n"
    "  130  SIGINT で中断 / stopped by SIGINT (Ctrl+C)\n"
    "  143  SIGTERM で中断 / stopped by SIGTERM\n"
    "中断しても、書き込み中の写真は書き終えてから止まり、以降の写真はそのままです。\n"
    "When stopped, the photo being written is finished and the photos after it are left as they were.\n";

// Puts back the originals of the folder's last run: 0 when every one came back, 1 when
// a photo was left as it is (each named) or the folder could not be opened.
int Undo(const QString& folder)
{
    const tolvane::trash::UndoResult result = tolvane::trash::Undo(folder);
    // After the undo: its tidying may still have needed a new file a killed run left waiting.
    tolvane::FolderHandle(folder).RemoveStaleTemporaries();
    // A folder that could not be opened is reported before any photo; nothing else is printed
    // then.
    if (result.failure) {
        PrintFailure(*result.failure);
        return 1;
    }
    for (const tolvane::Failure& failure : result.leftAlone)
        PrintFailure(failure);
    // Zero restored and none left alone means the folder had no run to take back.
    if (result.restored == 0 && result.leftAlone.empty())
        WriteText(stdout, "元に戻す写真はありません / nothing to undo\n");
    else
        WriteText(stdout, QStringLiteral("%1 枚を元に戻しました / %1 restored\n").arg(result.restored).toUtf8());
    // A single photo left alone gives 1, even when others were restored.
    return result.leftAlone.empty() ? 0 : 1;
}

// Returns 2, the exit status for bad arguments, after the problem (if any) and the usage text.
int Usage(const char* problem)
{
    if (problem)
        WriteText(stderr, QByteArray("tolvane-resize: ") + problem + '\n');
    WriteText(stderr, QByteArray::fromStdString(UsageText()));
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Built before CommandLine, which on POSIX reads QCoreApplication's arguments.
    QCoreApplication app(argc, argv);
    const tolvane::cli::CommandLine line(argc, argv);
    if (!line.consistent())
        return Usage("unexpected arguments");
    const QStringList& args = line.arguments();

    int longSide = 0;
    int workers = 0;
    bool noTrash = false;
    bool undo = false;
    QString path;
    qsizetype pathIndex = -1;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Options are handled in order: "--bogus --help" exits 2, while "--help --bogus" prints
        // the help.
        if (arg == u"--help" || arg == u"-h") {
            WriteText(stdout, QByteArray::fromStdString(UsageText()));
            WriteText(stdout, QString::asprintf(kHelp, Sizes(", ", " or ").c_str(), tolvane::kMaxWorkers).toUtf8());
            return 0;
        }
        if (arg == u"--version") {
            WriteText(stdout, QByteArray("tolvane-resize ") + tolvane::kVersion + '\n');
            return 0;
        }
        // These flags may appear once only; a repeat is an argument error rather than being
        // ignored.
        if (arg == u"--no-trash" || arg == u"--undo") {
            bool& flag = arg == u"--undo" ? undo : noTrash;
            if (flag)
                return Usage((arg.toStdString() + " is given more than once").c_str());
            flag = true;
            continue;
        }
        if (arg == u"--size" || arg == u"--workers") {
            if (i + 1 >= args.size())
                return Usage("missing value");
            const QString& text = args[++i];
            if (arg == u"--size") {
                // StrictNumber never yields 0, so 0 reliably means --size has not been given yet;
                // workers below uses the same rule.
                if (longSide != 0)
                    return Usage("--size is given more than once");
                const std::optional<int> value = StrictNumber(text, tolvane::kPresetLongSides.back());
                if (!value || std::find(tolvane::kPresetLongSides.begin(), tolvane::kPresetLongSides.end(), *value) ==
                                  tolvane::kPresetLongSides.end())
                    return Usage(("size must be " + Sizes(", ", " or ")).c_str());
                longSide = *value;
            } else {
                if (workers != 0)
                    return Usage("--workers is given more than once");
                const std::optional<int> value = StrictNumber(text, tolvane::kMaxWorkers);
                if (!value)
                    return Usage(("workers must be 1 to " + std::to_string(tolvane::kMaxWorkers)).c_str());
                // Left at 0 when not given, and passed on to the run as it is.
                workers = *value;
            }
            continue;
        }
        if (arg == u"--") { // everything after is the path, even if it starts with a dash
            // "--" must be followed by exactly one argument, with no path before it: "-- a b" and
            // "x -- y" are both refused.
            if (i + 1 != args.size() - 1 || !path.isEmpty())
                return Usage("exactly one path is expected");
            path = args[i + 1];
            pathIndex = i + 1;
            // The path is taken, so nothing after it is read as an option.
            break;
        }
        if (arg.startsWith(u'-'))
            return Usage("unknown option");
        // A second path is refused rather than replacing the first.
        if (!path.isEmpty())
            return Usage("exactly one path is expected");
        path = arg;
        pathIndex = i;
    }
    // --undo takes only a path; any resize option alongside it is an argument error.
    if (undo && (longSide != 0 || workers != 0 || noTrash))
        return Usage("--undo takes no other option");
    if (longSide == 0 && !undo)
        return Usage("--size is required");
    if (path.isEmpty())
        return Usage("a path is required");
    // A path that is not valid UTF-8 would be decoded into another name, which may
    // be another folder: refused rather than guessed.
    if (!line.Exact(pathIndex))
        return Usage("the path is not valid UTF-8");

    // A mistyped path must not fall back on the current folder, whose photos would
    // then be rewritten.
    int error = 0;
    const PathKind kind = tolvane::cli::Probe(path, error);
    // A missing path is an argument error (2), while an unreadable one is a failure (1).
    if (kind == PathKind::Missing)
        return Usage("no such file or folder");
    if (kind == PathKind::Unreadable) {
        // Reported with the absolute path and the system's error code from Probe.
        PrintFailure(tolvane::EFOpenError(QFileInfo(path).absoluteFilePath(), error).Value());
        return 1;
    }
    // A folder is listed as the folder of a file inside it.
    if (kind == PathKind::Folder && !QDir::fromNativeSeparators(path).endsWith(u'/'))
        path += u'/';
    if (undo)
        return Undo(QFileInfo(path).absolutePath());
    const tolvane::PhotoListing listing = tolvane::ListPhotos(path);
    // A folder that cannot be listed stops the run before anything is written.
    if (listing.failure) {
        PrintFailure(*listing.failure);
        return 1;
    }
    // Refused before the first photo is touched, with the message that says why; a folder
    // without photos has no originals to keep.
    const bool keepOriginals = !noTrash;
    // With --no-trash, or with no photos, the trash is not checked at all.
    if (keepOriginals && !listing.photos.empty()) {
        if (const std::optional<tolvane::Failure> refused = tolvane::trash::CheckTrash(listing.folder)) {
            PrintFailure(*refused);
            WriteText(stderr, "tolvane-resize: --no-trash を付けると、元の写真を残さずに上書きします / "
                              "--no-trash overwrites without keeping the originals\n");
            return 2;
        }
    }

    // The handlers are installed only now; a signal before this point gets the system's default
    // action.
    const std::atomic<bool>& stop = tolvane::cli::CatchStopRequests();
    TerminalProgress progress(listing.photos.size());
    // Start draws "0 / N" at once, before the first photo is done.
    progress.Start();
    tolvane::RunOptions options;
    options.workers = workers;
    // The run reads the flag that the stop handlers set.
    options.cancel = &stop;
    options.trash = keepOriginals;
    const tolvane::RunResult result = tolvane::RunResize(listing.folder, listing.photos, longSide, progress, options);
    progress.End();

    // A failure is reported in preference to a stop, even if both occurred.
    if (result.failure) {
        PrintFailure(*result.failure);
        // Found only as the run began (the folder changed since the look above).
        return result.failure->kind == tolvane::FailureKind::NoTrash ? 2 : 1;
    }
    if (result.cancelled)
        return tolvane::cli::StopStatus();
    return 0;
}
