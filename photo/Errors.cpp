#include "Errors.h"

#include <QDir>

#include <cstring>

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

QString FileText(const char16_t* pattern, const QString& path, int errnoValue)
{
    // The two-argument arg() fills both fields in one pass, so a "%2" inside a path stays as it is.
    return QString::fromUtf16(pattern).arg(QDir::toNativeSeparators(path), SystemErrorText(errnoValue));
}

} // namespace

QString SystemErrorText(int errnoValue)
{
    char buffer[256] = {};
    // GNU strerror_r returns the text, which need not live in buffer.
    const char* text = strerror_r(errnoValue, buffer, sizeof buffer);
    QString description = QString::fromLocal8Bit(text);
    description.remove(QLatin1Char('\r'));
    description.remove(QLatin1Char('\n'));
    while (!description.isEmpty() && (description.back().isSpace() || description.back() == QLatin1Char('.') ||
                                       description.back() == QChar(0x3002)))
        description.chop(1);
    return description;
}

EFOpenError::EFOpenError(const QString& path, int errnoValue) : Exception(FileText(kFileOpenText, path, errnoValue)) {}

EFCreateError::EFCreateError(const QString& path, int errnoValue)
    : Exception(FileText(kFileCreateText, path, errnoValue))
{
}

EJPEG::EJPEG(int code) : Exception(QString::fromUtf16(kJpegErrorText).arg(code)), code_(code) {}

EDivByZero::EDivByZero() : Exception(QString::fromUtf16(kDivByZeroText)) {}

EOutOfMemory::EOutOfMemory() : Exception(QString::fromUtf16(kOutOfMemoryText)) {}

EStreamError::EStreamError() : Exception(QString::fromUtf16(kStreamErrorText)) {}

EOutOfResources::EOutOfResources() : Exception(QString::fromUtf16(kOutOfResourcesText)) {}

} // namespace tolvane
