// The one formatter of failures: the texts the error box and the command line show.
#include "Errors.h"

#include <gtest/gtest.h>

#include <cerrno>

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
        {Make(FailureKind::FileOpen, QStringLiteral("/p/a.jpg"), ENOENT),
         u"ファイル \"/p/a.jpg\". そのようなファイルやディレクトリはありません は開けません"},
        {Make(FailureKind::FileCreate, QStringLiteral("/p/100%2.jpg"), EROFS),
         u"ファイル \"/p/100%2.jpg\". 読み込み専用ファイルシステムです を作成できません"},
        {Make(FailureKind::Jpeg, {}, 0, 53), u"JPEG エラー #53"},
        {Make(FailureKind::DivByZero), u"ゼロによる除算"},
        {Make(FailureKind::OutOfMemory), u"メモリが足りません"},
        {Make(FailureKind::StreamError), u"メモリストリームの拡大中にメモリが足りなくなりました"},
        {Make(FailureKind::OutOfResources), u"システム リソースが足りません"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FailureText(row.failure), QString::fromUtf16(row.text));
}

// What a user meets is said in Japanese whatever the locale; anything else still gets
// its number, so it can be looked up.
TEST(SystemErrorText, IsJapaneseForEveryCaseAUserMeets)
{
    for (const int code : {ENOENT, EACCES, EPERM, EROFS, ENOSPC, EDQUOT, ENAMETOOLONG, EIO, EBUSY, EISDIR,
                           ENOTDIR, ELOOP, EXDEV, ETXTBSY, kErrNotRegularFile}) {
        const QString text = SystemErrorText(code);
        EXPECT_FALSE(text.isEmpty()) << code;
        for (const QChar c : text)
            EXPECT_TRUE(c.unicode() >= 0x3000 || c == u'/' || c == u' ') << code << ": " << text.toStdString();
    }
    EXPECT_TRUE(SystemErrorText(4095).contains(QStringLiteral("4095")));
}

} // namespace
} // namespace tolvane
