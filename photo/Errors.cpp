#include "Errors.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <new>

namespace tolvane {
namespace {

// The message texts, in one place.
constexpr const char16_t* kFileOpenText = u"ファイル \"%1\". %2 は開けません";
constexpr const char16_t* kFileCreateText = u"ファイル \"%1\". %2 を作成できません";
constexpr const char16_t* kJpegErrorText = u"JPEG エラー #%1";
constexpr const char16_t* kDivByZeroText = u"ゼロによる除算";
constexpr const char16_t* kOutOfMemoryText = u"メモリが足りません";
constexpr const char16_t* kStreamErrorText = u"メモリストリームの拡大中にメモリが足りなくなりました";
constexpr const char16_t* kOutOfResourcesText = u"システム リソースが足りません";
constexpr const char16_t* kUnexpectedText = u"予期しないエラーが発生しました";
constexpr const char16_t* kUnknownSystemErrorText = u"不明なエラー %1";

// The system texts a user of this program can meet, in the wording of the system's
// Japanese message catalogue. Ours, so the program speaks Japanese whatever locale
// it was started in and whether or not a Japanese locale is installed.
struct SystemText {
    int code;
    const char16_t* text;
};
constexpr SystemText kSystemTexts[] = {
    {kErrNotRegularFile, u"通常のファイルではありません"},
    {kErrNotGalleryFolder, u"空ではなく、ギャラリーのフォルダーでもありません"},
    {kErrPhotoFolderOverlap, u"写真のフォルダーと重なっています"},
    {EPERM, u"許可されていない操作です"},
    {ENOENT, u"そのようなファイルやディレクトリはありません"},
    {EINTR, u"割り込みシステムコールです"},
    {EIO, u"入力/出力エラーです"},
    {ENXIO, u"そのようなデバイスやアドレスはありません"},
    {EBADF, u"不正なファイル記述子です"},
    {EAGAIN, u"リソースが一時的に利用できません"},
    {ENOMEM, u"メモリを確保できません"},
    {EACCES, u"許可がありません"},
    {EBUSY, u"デバイスもしくはリソースがビジー状態です"},
    {EEXIST, u"ファイルが存在します"},
    {EXDEV, u"無効なクロスデバイスリンクです"},
    {ENODEV, u"そのようなデバイスはありません"},
    {ENOTDIR, u"ディレクトリではありません"},
    {EISDIR, u"ディレクトリです"},
    {EINVAL, u"無効な引数です"},
    {ENFILE, u"システム内で開かれているファイルが多すぎます"},
    {EMFILE, u"開いているファイルが多すぎます"},
    {ETXTBSY, u"テキストファイルが使用中です"},
    {EFBIG, u"ファイルが大きすぎます"},
    {ENOSPC, u"デバイスに空き領域がありません"},
    {ESPIPE, u"無効なシークです"},
    {EROFS, u"読み込み専用ファイルシステムです"},
    {EMLINK, u"リンクが多すぎます"},
    {ENAMETOOLONG, u"ファイル名が長すぎます"},
    {ENOSYS, u"機能は実装されていません"},
    {ENOTEMPTY, u"ディレクトリが空ではありません"},
    {ELOOP, u"シンボリックリンクの階層が多すぎます"},
    {EOVERFLOW, u"定義されたデータ型に対して値が大きすぎます"},
    {EOPNOTSUPP, u"サポートされていない操作です"},
    {ETIMEDOUT, u"接続がタイムアウトしました"},
    {ESTALE, u"古いファイルハンドルです"},
    {EDQUOT, u"ディスク使用量制限を超過しました"},
    {ECANCELED, u"操作はキャンセルされました"},
    {ENOTCONN, u"通信端点が接続されていません"},
    {ENOLINK, u"リンクが切断されました"},
};

Failure Of(FailureKind kind, const QString& path = {}, int systemError = 0, int jpegCode = 0)
{
    Failure failure;
    failure.kind = kind;
    failure.path = path;
    failure.systemError = systemError;
    failure.jpegCode = jpegCode;
    return failure;
}

QString FileText(const char16_t* pattern, const QString& path, int errnoValue)
{
    // The two-argument arg() fills both fields in one pass, so a "%2" inside a path stays as it is.
    return QString::fromUtf16(pattern).arg(QDir::toNativeSeparators(path), SystemErrorText(errnoValue));
}

} // namespace

QString SystemErrorText(int errnoValue)
{
    for (const SystemText& known : kSystemTexts)
        if (known.code == errnoValue)
            return QString::fromUtf16(known.text);
    // Not one a user of this program meets: the number, and the system's own words.
    char buffer[256] = {};
    // GNU strerror_r returns the text, which need not live in buffer.
    QString description = QString::fromLocal8Bit(strerror_r(errnoValue, buffer, sizeof buffer));
    description.remove(QLatin1Char('\r'));
    description.remove(QLatin1Char('\n'));
    while (!description.isEmpty() && (description.back().isSpace() || description.back() == QLatin1Char('.') ||
                                       description.back() == QChar(0x3002)))
        description.chop(1);
    return QString::fromUtf16(kUnknownSystemErrorText).arg(errnoValue) +
           (description.isEmpty() ? QString() : QStringLiteral(" (") + description + u')');
}

QString FailureText(const Failure& failure)
{
    switch (failure.kind) {
    case FailureKind::FileOpen:
        return FileText(kFileOpenText, failure.path, failure.systemError);
    case FailureKind::FileCreate:
        return FileText(kFileCreateText, failure.path, failure.systemError);
    case FailureKind::Jpeg:
        return QString::fromUtf16(kJpegErrorText).arg(failure.jpegCode);
    case FailureKind::DivByZero:
        return QString::fromUtf16(kDivByZeroText);
    case FailureKind::OutOfMemory:
        return QString::fromUtf16(kOutOfMemoryText);
    case FailureKind::StreamError:
        return QString::fromUtf16(kStreamErrorText);
    case FailureKind::OutOfResources:
        return QString::fromUtf16(kOutOfResourcesText);
    case FailureKind::Unexpected:
        break;
    }
    return QString::fromUtf16(kUnexpectedText);
}

Exception::Exception(Failure failure) : failure_(std::move(failure)), utf8_(FailureText(failure_).toStdString()) {}

EFOpenError::EFOpenError(const QString& path, int errnoValue)
    : Exception(Of(FailureKind::FileOpen, path, errnoValue))
{
}

EFCreateError::EFCreateError(const QString& path, int errnoValue)
    : Exception(Of(FailureKind::FileCreate, path, errnoValue))
{
}

EJPEG::EJPEG(int code) : Exception(Of(FailureKind::Jpeg, {}, 0, code)) {}

EDivByZero::EDivByZero() : Exception(Of(FailureKind::DivByZero)) {}

EOutOfMemory::EOutOfMemory() : Exception(Of(FailureKind::OutOfMemory)) {}

EStreamError::EStreamError() : Exception(Of(FailureKind::StreamError)) {}

EOutOfResources::EOutOfResources() : Exception(Of(FailureKind::OutOfResources)) {}

Failure FailureOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return e.Value();
    } catch (const std::bad_alloc&) {
        return Of(FailureKind::OutOfMemory);
    } catch (...) {
    }
    return Of(FailureKind::Unexpected);
}

} // namespace tolvane
