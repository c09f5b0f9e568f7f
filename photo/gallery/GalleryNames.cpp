/*
 * Turns names found on disk into output names, display text and escaped forms for HTML, links and
 * JavaScript. Names keeps a name's UTF-8 text only when KeepsItsName accepts it and no other name
 * in the same list has the same folded case; any other name goes through HashedName, which builds
 * a stem of plain ASCII characters plus part of the SHA-1 of the raw bytes. Because LooksHashed
 * sends kept names of the hashed form to hashing too, IsOutputNameOf and IsAlbumOutputNameOf can
 * test a candidate against both forms without seeing the list.
 */
#include "gallery/GalleryNames.h"

#include <QCryptographicHash>
#include <QHash>

namespace tolvane {
namespace {

// What DisplayName puts in place of each hidden character.
constexpr QChar kReplacement(0xFFFD);

// Leaves room for ".html" and the temporary file's suffix within a 255-byte name.
constexpr qsizetype kMaxKeptNameBytes = 200;

// Counts the C0 controls and DEL only; code units 0x80 to 0x9F are not taken as controls here.
bool IsControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

// The marks and embeddings that reorder text around them: "invoice\u202Egnp.exe.jpg"
// would read as "invoicegpj.exe.png".
bool IsBidiControl(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

bool IsHidden(QChar c)
{
    return IsControl(c) || IsBidiControl(c);
}

// "~" and ten hex digits at the end, then the suffix (".jpg" for photos, none for
// folders), in any case: the form HashedName gives.
// Spelt out rather than a QRegularExpression: builds run on std::threads, and with
// MinGW Qt's per-thread regular expression stack crashes as such a thread ends.
bool LooksHashed(const QString& name, QStringView suffix)
{
    // Must match the ten digits HashedName keeps of the hash; the two change together.
    constexpr qsizetype kDigits = 10;
    // The shortest name of the form is "~" and the digits and the suffix alone: with ".jpg" that
    // is 15 characters, so "~0123456789.jpg" passes with an empty stem.
    if (name.size() < 1 + kDigits + suffix.size())
        return false;
    const QStringView tail = QStringView(name).right(1 + kDigits + suffix.size());
    if (tail.front() != u'~' || tail.right(suffix.size()).compare(suffix, Qt::CaseInsensitive) != 0)
        return false;
    // Compared after toLower, so "~ABCDEF0123.JPG" counts as hashed as well, although HashedName
    // itself writes lowercase digits.
    for (const QChar c : tail.mid(1, kDigits)) {
        const char16_t u = c.toLower().unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

constexpr QStringView kPhotoSuffix = u".jpg";

// What an album's folder holds of ours besides its albums: a folder of the same name
// would be taken for one of them.
constexpr const char16_t* kAlbumEntries[] = {u"index.html", u"slideshow.html", u"list.js",   u"gallery.css",
                                             u"gallery.js", u"thumbs",         u"thumbs-2x", u"photos",
                                             u"photos-2x",  u"pages",          u"show",      u"originals"};

bool IsOurs(const QString& name)
{
    for (const char16_t* entry : kAlbumEntries)
        if (name.compare(QString::fromUtf16(entry), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool KeepsItsName(const QByteArray& diskName, QStringView suffix)
{
    // A hashed name is at most 32 + 1 + 10 + 4 = 47 characters, so an overlong name always gets a
    // short one.
    if (diskName.size() > kMaxKeptNameBytes)
        return false;
    const QString decoded = QString::fromUtf8(diskName);
    // Decoding and encoding again must give the same bytes; otherwise the output name could not be
    // traced back to the file on disk.
    if (decoded.toUtf8() != diskName) // invalid UTF-8: decoding was lossy
        return false;
    for (QChar c : decoded)
        if (IsHidden(c))
            return false;
    // Checked for folders only, which are the names called with an empty suffix.
    if (suffix.isEmpty() && (IsOurs(decoded) || decoded.endsWith(u'.') || decoded.endsWith(u' ')))
        return false; // a folder named as ours, or as Windows cannot name one
    // A kept name can never equal a hashed name of another photo, because any name already in the
    // hashed form is hashed itself.
    return !LooksHashed(decoded, suffix);
}

// A photo's stem is its name without the extension; a folder's, its whole name.
QString HashedName(const QByteArray& diskName, QStringView suffix)
{
    QString stem;
    const QString decoded = DisplayName(diskName);
    // For a photo without a dot the index is -1 and the whole name serves as the stem.
    const qsizetype dot = suffix.isEmpty() ? -1 : decoded.lastIndexOf(u'.');
    for (QChar c : decoded.left(dot < 0 ? decoded.size() : dot)) {
        // The stem is capped at 32 characters; later characters are dropped even when allowed.
        if (stem.size() == 32)
            break;
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_')
            stem += c;
    }
    if (stem.isEmpty())
        stem = suffix.isEmpty() ? QStringLiteral("album") : QStringLiteral("photo");
    // Hashed over the raw bytes, not the decoded text. Example: "Été 2020.jpg" keeps only "t2020"
    // from its stem and becomes "t2020~" plus ten hex digits plus ".jpg".
    const QByteArray hash = QCryptographicHash::hash(diskName, QCryptographicHash::Sha1).toHex().left(10);
    return stem + u'~' + QString::fromLatin1(hash) + suffix.toString();
}

std::vector<QString> Names(const std::vector<QByteArray>& diskNames, QStringView suffix)
{
    // Counts each folded form, so "A.jpg" and "a.jpg" both count 2 and both are hashed, not only
    // the second.
    QHash<QString, int> folded;
    for (const QByteArray& bytes : diskNames)
        ++folded[QString::fromUtf8(bytes).toCaseFolded()];
    std::vector<QString> names;
    names.reserve(diskNames.size());
    for (const QByteArray& bytes : diskNames) {
        // A name is kept only when it passes KeepsItsName and no other name in the list shares its
        // folded form.
        const bool keep = KeepsItsName(bytes, suffix) && folded.value(QString::fromUtf8(bytes).toCaseFolded()) == 1;
        names.push_back(keep ? QString::fromUtf8(bytes) : HashedName(bytes, suffix));
    }
    return names;
}

} // namespace

QString DisplayName(const QByteArray& diskName)
{
    QString name = QString::fromUtf8(diskName);
    // Invalid UTF-8 is already replaced by U+FFFD when decoding; this pass replaces the controls
    // and bidirectional marks that decode as they are.
    for (QChar& c : name)
        if (IsHidden(c))
            c = kReplacement;
    return name;
}

QString OutputKey(const QString& output)
{
#ifdef _WIN32
    // Folded, so two names that differ only in case give one key, as they would name one file
    // here.
    return output.toCaseFolded();
#else
    return output;
#endif
}

// Each folder's key is followed by '/', so {"Trip", "Day1"} with "a.jpg" gives "trip/day1/a.jpg"
// under _WIN32.
QString OutputKey(const std::vector<QString>& album, const QString& output)
{
    QString key;
    for (const QString& folder : album)
        key += OutputKey(folder) + u'/';
    return key + OutputKey(output);
}

// Without the list it cannot tell whether a case twin forced hashing, so it accepts either form.
bool IsOutputNameOf(const QByteArray& diskName, const QString& output)
{
    return output == HashedName(diskName, kPhotoSuffix) ||
           (KeepsItsName(diskName, kPhotoSuffix) && output == QString::fromUtf8(diskName));
}

bool IsAlbumOutputNameOf(const QByteArray& diskName, const QString& output)
{
    return output == HashedName(diskName, {}) || (KeepsItsName(diskName, {}) && output == QString::fromUtf8(diskName));
}

std::vector<QString> OutputNames(const PhotoList& photos)
{
    std::vector<QByteArray> names;
    names.reserve(photos.size());
    for (const PhotoEntry& photo : photos)
        names.push_back(NameBytes(photo.diskName));
    return Names(names, kPhotoSuffix);
}

std::vector<QString> AlbumOutputNames(const std::vector<QByteArray>& folders)
{
    return Names(folders, {});
}

// Escaping the single quote as well makes the result usable in attributes quoted with either quote
// mark.
QString HtmlEscaped(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QStringLiteral("&amp;");
            break;
        case u'<':
            out += QStringLiteral("&lt;");
            break;
        case u'>':
            out += QStringLiteral("&gt;");
            break;
        case u'"':
            out += QStringLiteral("&quot;");
            break;
        case u'\'':
            out += QStringLiteral("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString PercentEncoded(const QString& name)
{
    return PercentEncodedBytes(name.toUtf8());
}

// Works byte by byte, so invalid UTF-8 in a name on disk still yields a link to exactly those
// bytes; 'é' in UTF-8 becomes "%C3%A9", a space "%20".
QString PercentEncodedBytes(const QByteArray& bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString out;
    for (const char byte : bytes) {
        // Unsigned, so bytes of 0x80 and above shift to 8 to 15 and stay within kHex.
        const auto b = static_cast<unsigned char>(byte);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out += QChar(b);
        } else {
            out += u'%';
            out += QChar(kHex[b >> 4]);
            out += QChar(kHex[b & 15]);
        }
    }
    return out;
}

QString JsString(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == u'"' || u == u'\\' || u == u'<' || u == u'>' || u == u'&' || u == u'\'' || u == 0x2028 ||
            u == 0x2029 || u == 0x7F)
            out += QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QChar(u'0'));
        else
            out += c;
    }
    out += u'"';
    return out;
}

} // namespace tolvane
