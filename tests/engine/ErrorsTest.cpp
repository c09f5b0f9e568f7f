// The one formatter of failures: the texts the error box and the command line show.
#include "Errors.h"
#include "decode/Jpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tolvane {
namespace {

Failure Make(FailureKind kind, QString path = {}, int systemError = 0, int jpegCode = 0)
{
    Failure failure;
    failure.kind = kind;
    failure.path = std::move(path);
    failure.systemError = systemError;
    failure.jpegCode = jpegCode;
    return failure;
}

TEST(FailureText, EachKindHasItsText)
{
    struct Row {
        Failure failure;
        const char16_t* text;
    };
    const Row rows[] = {
#ifdef _WIN32
        // The system's words are the system's; what is ours is the frame and the
        // path in its native form.
        {Make(FailureKind::FileOpen, QStringLiteral("C:/p/a.jpg"), kErrNotRegularFile),
         u"ファイル \"C:\\p\\a.jpg\". 通常のファイルではありません は開けません"},
        {Make(FailureKind::FileCreate, QStringLiteral("C:/p/100%2.jpg"), kErrPhotoFolderOverlap),
         u"ファイル \"C:\\p\\100%2.jpg\". 写真のフォルダーと重なっています を作成できません"},
#else
        {Make(FailureKind::FileOpen, QStringLiteral("/p/a.jpg"), ENOENT),
         u"ファイル \"/p/a.jpg\". そのようなファイルやディレクトリはありません は開けません"},
        {Make(FailureKind::FileCreate, QStringLiteral("/p/100%2.jpg"), EROFS),
         u"ファイル \"/p/100%2.jpg\". 読み込み専用ファイルシステムです を作成できません"},
#endif
        {Make(FailureKind::Jpeg, {}, 0, 53), u"JPEG エラー #53"},
        {Make(FailureKind::DivByZero), u"ゼロによる除算"},
        {Make(FailureKind::OutOfMemory), u"メモリが足りません"},
        {Make(FailureKind::StreamError), u"メモリストリームの拡大中にメモリが足りなくなりました"},
        {Make(FailureKind::OutOfResources), u"システム リソースが足りません"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FailureText(row.failure), QString::fromUtf16(row.text));
}

// The files users meet come out of the decoder as codes that the plain words tell apart.
TEST(FailureExplanation, SaysWhatTheDecodersCodesMeanForTheCommonBadFiles)
{
    RgbImage image;
    image.size = {64, 48};
    image.pixels.assign(64 * 48 * 3, 128);
    const Bytes jpeg = EncodeJpeg(image);
    const std::uint8_t baseline[] = {0xFF, 0xC0};
    const auto sof = std::search(jpeg.begin(), jpeg.end(), std::begin(baseline), std::end(baseline));
    ASSERT_NE(sof, jpeg.end());
    Bytes lossless = jpeg;
    lossless[static_cast<std::size_t>(sof - jpeg.begin()) + 1] = 0xC3;
    const char png[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";

    struct Row {
        const char* what;
        Bytes bytes;
        const char16_t* explanation;
    };
    const Row rows[] = {
        {"a PNG named .jpg", Bytes(png, png + sizeof png), u"JPEG 形式のファイルではありません。"},
        {"cut off in its headers", Bytes(jpeg.begin(), sof + 6), u"ファイルが途中で切れているか、壊れています。"},
        {"lossless", lossless, u"このプログラムでは読み込めない種類の JPEG です。"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        try {
            RenderPhoto(row.bytes, 160);
            ADD_FAILURE() << "decoded";
        } catch (const Exception& e) {
            EXPECT_EQ(FailureExplanation(e.Value()), QString::fromUtf16(row.explanation)) << e.what();
        }
    }
    EXPECT_EQ(FailureExplanation(Make(FailureKind::DivByZero)), QStringLiteral("ファイルが空です（0 バイト）。"));
    // A message that says it all needs no more words.
    EXPECT_TRUE(FailureExplanation(Make(FailureKind::OutOfMemory)).isEmpty());
    EXPECT_TRUE(FailureExplanation(Make(FailureKind::FileOpen, QStringLiteral("/p/a.jpg"), ENOENT)).isEmpty());
}

// What a user meets is said in Japanese whatever the locale; anything else still gets
// its number, so it can be looked up.
TEST(SystemErrorText, IsJapaneseForEveryCaseAUserMeets)
{
#ifdef _WIN32
    GTEST_SKIP() << "errno texts are POSIX's own; Windows words its codes itself (next test)";
#else
    for (const int code : {ENOENT, EACCES, EPERM, EROFS, ENOSPC, EDQUOT, ENAMETOOLONG, EIO, EBUSY, EISDIR, ENOTDIR,
                           ELOOP, EXDEV, ETXTBSY, kErrNotRegularFile}) {
        const QString text = SystemErrorText(code);
        EXPECT_FALSE(text.isEmpty()) << code;
        for (const QChar c : text)
            EXPECT_TRUE(c.unicode() >= 0x3000 || c == u'/' || c == u' ') << code << ": " << text.toStdString();
    }
    EXPECT_TRUE(SystemErrorText(4095).contains(QStringLiteral("4095")));
#endif
}

#ifdef _WIN32
// The system's message, in the user's language, fitted into the file texts: one line,
// without the full stop the text puts after it.
TEST(SystemErrorText, IsTheSystemsMessageOnOneLineWithoutItsFullStop)
{
    for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
                             ERROR_DISK_FULL, ERROR_WRITE_PROTECT, ERROR_UNABLE_TO_REMOVE_REPLACED}) {
        const QString text = SystemErrorText(static_cast<int>(code));
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(text.isEmpty()) << code;
        EXPECT_FALSE(text.contains(u'\n') || text.contains(u'\r')) << code;
        EXPECT_FALSE(text.endsWith(u'.') || text.endsWith(QChar(0x3002)) || text.back().isSpace()) << code;
    }
    EXPECT_TRUE(SystemErrorText(0x2FFFFFFF).contains(QStringLiteral("805306367")));
}
#endif

} // namespace
} // namespace tolvane
