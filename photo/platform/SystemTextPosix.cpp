#include "platform/Platform.h"

#include <cerrno>
#include <cstring>

namespace tolvane {
namespace {

// The system texts a user of this program can meet, in the wording of the system's
// Japanese message catalogue. Ours, so the program speaks Japanese whatever locale
// it was started in and whether or not a Japanese locale is installed.
struct SystemText {
    int code;
    const char16_t* text;
};
constexpr SystemText kSystemTexts[] = {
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

} // namespace

QString PlatformErrorText(int code)
{
    for (const SystemText& known : kSystemTexts)
        if (known.code == code)
            return QString::fromUtf16(known.text);
    // Not one a user of this program meets: the number, and the system's own words.
    char buffer[256] = {};
    // GNU strerror_r returns the text, which need not live in buffer.
    return UnknownSystemErrorText(code,
                                  TidySystemText(QString::fromLocal8Bit(strerror_r(code, buffer, sizeof buffer))));
}

} // namespace tolvane
