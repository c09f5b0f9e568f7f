#include "platform/Platform.h"

#include <windows.h>

namespace tolvane {

// The system's own message in the user's language: Japanese on a Japanese Windows.
QString PlatformErrorText(int code)
{
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                             FORMAT_MESSAGE_MAX_WIDTH_MASK,
                         nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString description;
    if (length > 0 && text != nullptr)
        description = TidySystemText(QString::fromWCharArray(text, static_cast<qsizetype>(length)));
    ::LocalFree(text);
    return description.isEmpty() ? UnknownSystemErrorText(code, {}) : description;
}

} // namespace tolvane
