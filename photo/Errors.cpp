/*
 * Turns the engine's Failure values into the texts users see, and builds the exceptions that carry
 * them. The message patterns and plain-word explanations sit in constants. FailureText picks a
 * pattern by kind and fills in the path and the system error's description. FailureExplanation
 * sorts libjpeg message codes into a few groups users understand. Each exception builds its
 * Failure through Of and renders its text once, and FailureOf turns a caught exception back into a
 * Failure.
 */
#include "Errors.h"

#include "platform/Platform.h"

#include <QDir>

#include <algorithm>
#include <iterator>
#include <new>

#include <cstdio> // jpeglib.h needs FILE

#include <jerror.h>
#include <jpeglib.h>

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
constexpr const char16_t* kRestoreText = u"ファイル \"%1\". %2 は元に戻せません";
constexpr const char16_t* kNoTrashText = u"フォルダー \"%1\" ではごみ箱が使えません。%2";
constexpr const char16_t* kUnknownSystemErrorText = u"不明なエラー %1";

// What the failures users meet mean, in plain words.
constexpr const char16_t* kNotJpegExplanation = u"JPEG 形式のファイルではありません。";
constexpr const char16_t* kDamagedExplanation = u"ファイルが途中で切れているか、壊れています。";
constexpr const char16_t* kUnreadableKindExplanation = u"このプログラムでは読み込めない種類の JPEG です。";
constexpr const char16_t* kTooLargeExplanation = u"画像が大きすぎて読み込めません。";
constexpr const char16_t* kEmptyFileExplanation = u"ファイルが空です（0 バイト）。";

// libjpeg's message codes by what they mean for the user.
constexpr int kNotJpegCodes[] = {JERR_NO_SOI};
constexpr int kUnreadableKindCodes[] = {JERR_ARITH_NOTIMPL,   JERR_BAD_J_COLORSPACE,   JERR_BAD_PRECISION,
                                        JERR_COMPONENT_COUNT, JERR_CONVERSION_NOTIMPL, JERR_FRACT_SAMPLE_NOTIMPL,
                                        JERR_NOTIMPL,         JERR_SOF_UNSUPPORTED};
constexpr int kTooLargeCodes[] = {JERR_IMAGE_TOO_BIG, JERR_WIDTH_OVERFLOW};
constexpr int kDamagedCodes[] = {
    JERR_BAD_COMPONENT_ID,
    JERR_BAD_HUFF_TABLE,
    JERR_BAD_LENGTH,
    JERR_BAD_MCU_SIZE,
    JERR_BAD_PROGRESSION,
    JERR_BAD_SAMPLING,
    JERR_DAC_INDEX,
    JERR_DAC_VALUE,
    JERR_DHT_INDEX,
    JERR_DQT_INDEX,
    JERR_EMPTY_IMAGE,
    JERR_EOI_EXPECTED,
    JERR_HUFF_CLEN_OVERFLOW,
    JERR_HUFF_MISSING_CODE,
    JERR_INPUT_EMPTY,
    JERR_INPUT_EOF,
    JERR_MISMATCHED_QUANT_TABLE,
    JERR_MISSING_DATA,
    JERR_NO_HUFF_TABLE,
    JERR_NO_IMAGE,
    JERR_NO_QUANT_TABLE,
    JERR_SOF_DUPLICATE,
    JERR_SOF_NO_SOS,
    JERR_SOI_DUPLICATE,
    JERR_SOS_NO_SOF,
    JERR_TOO_LITTLE_DATA,
    JERR_UNKNOWN_MARKER,
};

// A linear search over a fixed array; N is deduced from the array, so a code list can grow without
// any count being kept in step.
template <std::size_t N>
bool Among(int code, const int (&codes)[N])
{
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

// The reasons of our own that stand where a system error code would.
struct SystemText {
    int code;
    const char16_t* text;
};
constexpr SystemText kSystemTexts[] = {
    {kErrNotRegularFile, u"通常のファイルではありません"},
    {kErrNotGalleryFolder, u"空ではなく、ギャラリーのフォルダーでもありません"},
    {kErrPhotoFolderOverlap, u"写真のフォルダーと重なっています"},
    {kErrNotPlainSubfolder, u"フォルダーではないか、別の場所を指すリンクです"},
    {kErrGalleryBusy, u"別のギャラリー作成がこのフォルダーに書き込んでいます"},
    {kErrChangedSinceRun, u"サイズ変更の後に変更されています"},
    {kErrNetworkFolder, u"ネットワーク上のフォルダーです"},
    {kErrUnsafeTrash, u"ごみ箱のフォルダーがリンクか、ほかのユーザーのものです"},
    {kErrNoTrashOnSystem, u"このシステムでは元の写真をごみ箱に移せません"},
    {kErrNoRecycleBin, u"このドライブにはごみ箱がありません"},
};

// Fields not passed stay empty or 0, so two failures of the same kind built without a path or
// codes compare equal under Failure's defaulted ==.
Failure Of(FailureKind kind, const QString& path = {}, int systemError = 0, int jpegCode = 0)
{
    Failure failure;
    failure.kind = kind;
    failure.path = path;
    failure.systemError = systemError;
    failure.jpegCode = jpegCode;
    return failure;
}

// %1 receives the path with native separators, and %2 receives SystemErrorText of the error code.
QString FileText(const char16_t* pattern, const QString& path, int systemError)
{
    // The two-argument arg() fills both fields in one pass, so a "%2" inside a path stays as it is.
    return QString::fromUtf16(pattern).arg(QDir::toNativeSeparators(path), SystemErrorText(systemError));
}

} // namespace

QString FailureExplanation(const Failure& failure)
{
    // The header's enum treats DivByZero as the empty-file case, and DecodeScaled throws it for a
    // zero-byte input, so its explanation is the empty-file one.
    if (failure.kind == FailureKind::DivByZero)
        return QString::fromUtf16(kEmptyFileExplanation);
    // Kinds other than DivByZero and Jpeg get an empty string, which callers take as "nothing to
    // add".
    if (failure.kind != FailureKind::Jpeg)
        return {};
    const int code = failure.jpegCode;
    // The lists are tried in this order. A code in none of them, such as JERR_OUT_OF_MEMORY, gets
    // no explanation.
    const char16_t* text = Among(code, kNotJpegCodes)          ? kNotJpegExplanation
                           : Among(code, kUnreadableKindCodes) ? kUnreadableKindExplanation
                           : Among(code, kTooLargeCodes)       ? kTooLargeExplanation
                           : Among(code, kDamagedCodes)        ? kDamagedExplanation
                                                               : nullptr;
    return text != nullptr ? QString::fromUtf16(text) : QString();
}

QString SystemErrorText(int systemError)
{
    // Our own reason codes are checked first; any other value, an errno or a Windows error, is
    // described by PlatformErrorText.
    for (const SystemText& known : kSystemTexts)
        if (known.code == systemError)
            return QString::fromUtf16(known.text);
    return PlatformErrorText(systemError);
}

// Line breaks are removed wherever they occur, not only at the end, so "a\r\nb" becomes "ab".
// Trailing white space, ASCII full stops and the ideographic full stop U+3002 are then chopped one
// by one. For example, "No such file or directory.\n" ends as "No such file or directory", ready
// for a pattern that adds its own punctuation.
QString TidySystemText(QString text)
{
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    while (!text.isEmpty() &&
           (text.back().isSpace() || text.back() == QLatin1Char('.') || text.back() == QChar(0x3002)))
        text.chop(1);
    return text;
}

// For code 5 with an empty description, only the pattern filled with 5 is returned; a non-empty
// description is appended as " (description)".
QString UnknownSystemErrorText(int code, const QString& description)
{
    return QString::fromUtf16(kUnknownSystemErrorText).arg(code) +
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
    case FailureKind::Restore:
        return FileText(kRestoreText, failure.path, failure.systemError);
    case FailureKind::NoTrash:
        return FileText(kNoTrashText, failure.path, failure.systemError);
    // Unexpected, like any value outside the listed cases, ends at the generic text below.
    case FailureKind::Unexpected:
        break;
    }
    return QString::fromUtf16(kUnexpectedText);
}

// failure_ is declared before utf8_, so it is already initialised when FailureText reads it; the
// parameter itself has been moved from by then. The UTF-8 text is built once here, so the noexcept
// what() only returns a stored pointer.
Exception::Exception(Failure failure) : failure_(std::move(failure)), utf8_(FailureText(failure_).toStdString()) {}

EFOpenError::EFOpenError(const QString& path, int systemError) : Exception(Of(FailureKind::FileOpen, path, systemError))
{
}

EFCreateError::EFCreateError(const QString& path, int systemError)
    : Exception(Of(FailureKind::FileCreate, path, systemError))
{
}

// A libjpeg failure has no path and no system error, only the message code.
EJPEG::EJPEG(int code) : Exception(Of(FailureKind::Jpeg, {}, 0, code)) {}

EDivByZero::EDivByZero() : Exception(Of(FailureKind::DivByZero)) {}

EOutOfMemory::EOutOfMemory() : Exception(Of(FailureKind::OutOfMemory)) {}

EStreamError::EStreamError() : Exception(Of(FailureKind::StreamError)) {}

EOutOfResources::EOutOfResources() : Exception(Of(FailureKind::OutOfResources)) {}

Failure FailureOf(const std::exception_ptr& failure)
{
    // Rethrowing is the only way to learn the type behind an exception_ptr. Engine exceptions keep
    // their own value, and std::bad_alloc becomes OutOfMemory. Anything else is caught here and
    // reported as Unexpected, so no exception leaves this function.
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
