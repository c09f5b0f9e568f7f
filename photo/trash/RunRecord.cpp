/*
 * Writes and reads back the text lines of a run record. Each builder returns one whole line: a
 * one-letter tag first, then fields separated by single spaces, with numbers in decimal and text
 * passed through FieldEncoded so it holds no space or newline. ParseRecord hands each complete
 * line to ParseLine, which checks every field and drops a line that does not fit, so a record torn
 * by a kill still reads as far as it goes.
 */
#include "trash/RunRecord.h"

#include <QList>

namespace tolvane::trash {
namespace {

// Copies each byte that `keep` accepts and writes every other byte as '%' plus two upper-case hex
// digits, so a space becomes "%20".
QByteArray Hex(QByteArrayView text, bool keep(char))
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        if (keep(c)) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15];
        }
    }
    return out;
}

constexpr char kMagic[] = "tolvane-run 1";

QByteArray Number(std::int64_t value)
{
    return QByteArray::number(static_cast<qlonglong>(value));
}

QByteArray Unsigned(std::uint64_t value)
{
    return QByteArray::number(static_cast<qulonglong>(value));
}

// Reads the fields of a line in order; any missing or malformed one spoils it.
class Fields {
public:
    // `parts` is borrowed, so a Fields must not outlive the split line it reads.
    explicit Fields(const QList<QByteArray>& parts) : parts_(parts) {}
    bool ok() const { return ok_; }
    bool done() const { return at_ >= parts_.size(); }

    std::int64_t Signed()
    {
        bool good = false;
        const qlonglong value = Next().toLongLong(&good);
        ok_ = ok_ && good;
        return value;
    }
    std::uint64_t Unsigned()
    {
        bool good = false;
        const qulonglong value = Next().toULongLong(&good);
        ok_ = ok_ && good;
        return value;
    }
    QByteArray Text() { return PercentDecoded(Next()); }
    QByteArray Raw() { return Next(); }

private:
    // Reading past the last part clears ok_ and yields an empty array, so a short line fails its
    // checks instead of reading out of range.
    QByteArray Next()
    {
        if (at_ >= parts_.size()) {
            ok_ = false;
            return {};
        }
        return parts_[at_++];
    }
    const QList<QByteArray>& parts_;
    // Starts at 1 because part 0 is the one-letter tag, which ParseLine reads itself.
    qsizetype at_ = 1;
    bool ok_ = true;
};

RecordedFolder ReadFolder(Fields& fields)
{
    RecordedFolder folder;
    folder.device = fields.Unsigned();
    folder.inode = fields.Unsigned();
    folder.path = fields.Text();
    return folder;
}

void ParseLine(const QByteArray& line, Record& record)
{
    const QList<QByteArray> parts = line.split(' ');
    // An empty line, or a tag of more than one byte, drops the line.
    if (parts.isEmpty() || parts[0].size() != 1)
        return;
    Fields fields(parts);
    const char tag = parts[0][0];
    if (tag == 'F') {
        const RecordedFolder folder = ReadFolder(fields);
        if (fields.ok() && fields.done())
            record.folders[0] = folder;
        return;
    }
    // A birth line only counts after the F line it belongs to, because it needs entry 0 to exist.
    if (tag == 'B') {
        const std::int64_t birth = fields.Signed();
        if (fields.ok() && fields.done() && record.folders.contains(0))
            record.folders[0].birth = birth;
        return;
    }
    // Every other tag starts with a non-negative id. For M, W, O and the end tags, that id is a
    // claim index that an earlier C line must have set up, or the line is ignored.
    const int id = static_cast<int>(fields.Signed());
    if (!fields.ok() || id < 0)
        return;
    auto claimed = [&]() -> Claimed* {
        const auto found = record.claims.find(id);
        return found == record.claims.end() ? nullptr : &found->second;
    };
    switch (tag) {
    case 'D': {
        const RecordedFolder folder = ReadFolder(fields);
        // Id 0 belongs to the run's folder, which only an F line sets.
        if (fields.ok() && fields.done() && id > 0)
            record.folders[id] = folder;
        return;
    }
    case 'T': {
        RecordedTrash trash;
        const QByteArray kind = fields.Raw();
        trash.device = fields.Unsigned();
        trash.inode = fields.Unsigned();
        trash.path = fields.Text();
        // The kind must be one of the letters TrashKind uses, so the cast below always yields a
        // named value.
        if (!fields.ok() || !fields.done() || kind.size() != 1 || !QByteArrayView("HSU").contains(kind[0]))
            return;
        trash.kind = static_cast<TrashKind>(kind[0]);
        record.trashes[id] = trash;
        return;
    }
    case 'C': {
        Claimed claim;
        claim.folder = static_cast<int>(fields.Signed());
        claim.name = fields.Text();
        claim.trash = static_cast<int>(fields.Signed());
        claim.entry = fields.Text();
        claim.infoPath = fields.Raw();
        claim.date = fields.Raw();
        claim.originalDevice = fields.Unsigned();
        claim.originalInode = fields.Unsigned();
        claim.originalSize = fields.Signed();
        claim.newSize = fields.Signed();
        claim.newHash = fields.Unsigned();
        // A claim needs a name and a trash entry. A missing field, an extra field or a bad number
        // drops the whole line.
        if (fields.ok() && fields.done() && !claim.name.isEmpty() && !claim.entry.isEmpty())
            record.claims[id] = claim;
        return;
    }
    case 'M': {
        Claimed* claim = claimed();
        const QByteArray pending = fields.Text();
        const auto device = fields.Unsigned();
        const auto inode = fields.Unsigned();
        if (claim != nullptr && fields.ok() && fields.done() && !pending.isEmpty()) {
            claim->moved = true;
            claim->pending = pending;
            claim->pendingDevice = device;
            claim->pendingInode = inode;
        }
        return;
    }
    case 'W': {
        Claimed* claim = claimed();
        const auto device = fields.Unsigned();
        const auto inode = fields.Unsigned();
        const std::int64_t size = fields.Signed();
        const std::int64_t modified = fields.Signed();
        const std::int64_t changed = fields.Signed();
        // A W line counts only when its size matches the new size the claim expected. For example,
        // a C line with new size 5000 followed by a W line with 4999 leaves written false.
        if (claim != nullptr && fields.ok() && fields.done() && size == claim->newSize) {
            claim->written = true;
            claim->newDevice = device;
            claim->newInode = inode;
            claim->modified = modified;
            claim->changed = changed;
        }
        return;
    }
    case 'O': {
        Claimed* claim = claimed();
        const std::uint64_t hash = fields.Unsigned();
        if (claim != nullptr && fields.ok() && fields.done()) {
            claim->originalHash = hash;
            claim->hashed = true;
        }
        return;
    }
    case 'A':
    case 'R':
    case 'K':
        // End lines carry nothing after the id, and a later end line for the same claim replaces
        // an earlier one.
        if (Claimed* claim = claimed(); claim != nullptr && fields.done())
            claim->end = tag;
        return;
    default:
        return;
    }
}

QByteArray FolderFields(const RecordedFolder& folder)
{
    return Unsigned(folder.device) + ' ' + Unsigned(folder.inode) + ' ' + FieldEncoded(folder.path);
}

} // namespace

// Built the same way each time, so a .trashinfo on disk can be compared byte for byte with what
// was written for the claim.
QByteArray Claimed::InfoContent() const
{
    return "[Trash Info]\nPath=" + infoPath + "\nDeletionDate=" + date + '\n';
}

Record ParseRecord(QByteArrayView text)
{
    Record record;
    if (!text.startsWith(QByteArrayView(kMagic)))
        return record;
    const QByteArray whole = text.toByteArray();
    qsizetype at = 0;
    for (;;) {
        const qsizetype end = whole.indexOf('\n', at);
        if (end < 0)
            break; // torn by a kill: the step it announced never began
        // The first line is the magic itself and is skipped.
        if (at > 0)
            ParseLine(whole.mid(at, end - at), record);
        at = end + 1;
    }
    return record;
}

QByteArray HeaderLines(const RecordedFolder& folder)
{
    QByteArray lines = QByteArray(kMagic) + "\nF " + FolderFields(folder) + '\n';
    // A birth of 0 writes no B line, and reading such a record leaves birth at 0.
    if (folder.birth != 0)
        lines += "B " + QByteArray::number(static_cast<qlonglong>(folder.birth)) + '\n';
    return lines;
}

QByteArray FolderLine(int id, const RecordedFolder& folder)
{
    return "D " + Number(id) + ' ' + FolderFields(folder) + '\n';
}

QByteArray TrashLine(int id, const RecordedTrash& trash)
{
    return "T " + Number(id) + ' ' + static_cast<char>(trash.kind) + ' ' + Unsigned(trash.device) + ' ' +
           Unsigned(trash.inode) + ' ' + FieldEncoded(trash.path) + '\n';
}

QByteArray ClaimLine(int index, const Claimed& claim)
{
    // infoPath and date go out as they are and come back through Raw, so neither may hold a space.
    // infoPath is already percent-encoded, and LocalDate's form has none.
    return "C " + Number(index) + ' ' + Number(claim.folder) + ' ' + FieldEncoded(claim.name) + ' ' +
           Number(claim.trash) + ' ' + FieldEncoded(claim.entry) + ' ' + claim.infoPath + ' ' + claim.date + ' ' +
           Unsigned(claim.originalDevice) + ' ' + Unsigned(claim.originalInode) + ' ' + Number(claim.originalSize) +
           ' ' + Number(claim.newSize) + ' ' + Unsigned(claim.newHash) + '\n';
}

QByteArray MovedLine(int index, const Claimed& claim)
{
    return "M " + Number(index) + ' ' + FieldEncoded(claim.pending) + ' ' + Unsigned(claim.pendingDevice) + ' ' +
           Unsigned(claim.pendingInode) + '\n';
}

QByteArray WrittenLine(int index, const Claimed& claim)
{
    return "W " + Number(index) + ' ' + Unsigned(claim.newDevice) + ' ' + Unsigned(claim.newInode) + ' ' +
           Number(claim.newSize) + ' ' + Number(claim.modified) + ' ' + Number(claim.changed) + '\n';
}

QByteArray OriginalLine(int index, const Claimed& claim)
{
    return "O " + Number(index) + ' ' + Unsigned(claim.originalHash) + '\n';
}

// `end` becomes the tag letter, and ParseLine accepts it only as A, R or K.
QByteArray EndLine(int index, char end)
{
    return QByteArray(1, end) + ' ' + Number(index) + '\n';
}

QByteArray InfoPathEncoded(QByteArrayView bytes)
{
    // Letters, digits, '-', '.', '_', '~' and '/' stay as they are, so "my photo.jpg" becomes
    // "my%20photo.jpg".
    return Hex(bytes, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~' || c == '/';
    });
}

QByteArray FieldEncoded(QByteArrayView bytes)
{
    // Keeps bytes above space and below 0x7F, except '%'. A byte from 0x7F up fails the test
    // whether char is signed or not, so spaces, newlines and high bytes are all escaped.
    return Hex(bytes, [](char c) { return c > ' ' && c < 0x7F && c != '%'; });
}

QByteArray PercentDecoded(QByteArrayView text)
{
    return QByteArray::fromPercentEncoding(text.toByteArray());
}

} // namespace tolvane::trash
