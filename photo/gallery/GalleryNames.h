// File names are data: how a photo's name becomes the names of its outputs, the text
// a page shows, and the links that reach them.
#pragma once

#include "files/PhotoList.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace tolvane {

// What a person reads: the name as found on disk, decoded from UTF-8 with each invalid
// sequence, each control character and each bidirectional control (which could make
// the name show another extension than its own) shown as U+FFFD.
QString DisplayName(const QByteArray& diskName);

// The name of each photo's outputs (thumbs/B, photos/B, pages/B.html, show/B.html), in
// list order. The name on disk when it is valid UTF-8 without control characters or
// bidirectional controls, not overlong, and no other photo's name equals it but for case
// (a gallery may be copied to a file system that does not tell them apart). Otherwise:
// the name's ASCII letters, digits, '-' and '_' (at most 32, "photo" when none), '~', the
// first 10 hex digits of the SHA-1 of the name's bytes, ".jpg". Names on disk that look
// like that are hashed too, so the two kinds never meet.
std::vector<QString> OutputNames(const PhotoList& photos);

// The name of each album's folder in the gallery, from the names of the folders (as
// NameBytes gives them) of one album, in their order: as OutputNames, but without an
// extension ("album" when no letter is left), and also hashed when it is the name of
// one of the gallery's own files or folders in an album (thumbs, index.html, ...) or
// ends with a dot or a space, which Windows cannot name a folder.
std::vector<QString> AlbumOutputNames(const std::vector<QByteArray>& folders);

// What two output names are the same file by: the name itself, or its folded case where
// the system's file names ignore case.
QString OutputKey(const QString& output);
// Likewise for a photo's outputs in an album, by the output names of the album's folders.
QString OutputKey(const std::vector<QString>& album, const QString& output);

// Whether OutputNames could have named the outputs of this photo `output`, in some list.
bool IsOutputNameOf(const QByteArray& diskName, const QString& output);
// Likewise for an album's folder.
bool IsAlbumOutputNameOf(const QByteArray& diskName, const QString& output);

// For HTML text and quoted attribute values alike: & < > " ' escaped.
QString HtmlEscaped(const QString& text);

// For a relative link: every byte of the UTF-8 form except A-Z a-z 0-9 - . _ ~ as %XX.
QString PercentEncoded(const QString& name);
// Likewise for bytes as they are, whatever their encoding: a name on disk.
QString PercentEncodedBytes(const QByteArray& bytes);

// A JavaScript string literal that is safe inside any HTML context as well: quotes,
// backslashes, < > &, control characters and the two line separators as \uXXXX.
QString JsString(const QString& text);

} // namespace tolvane
