// Originals into the Recycle Bin and back, under wine, whose bin is the freedesktop.org
// trash of $XDG_DATA_HOME: what went in is checked there, by its files, independently of
// the shell. scripts/wine-tests.sh gives each run a fresh one.

#include "Errors.h"
#include "decode/Jpeg.h"
#include "files/PhotoFile.h"
#include "files/PhotoList.h"
#include "run/ResizeRun.h"
#include "trash/Trash.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <windows.h>

namespace {

using tolvane::Bytes;

QByteArray MakePhoto(int width, int height, int seed)
{
    tolvane::RgbImage image;
    image.size = {width, height};
    image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(seed) * 31) % 251);
    const Bytes jpeg = tolvane::EncodeJpeg(image);
    return {reinterpret_cast<const char*>(jpeg.data()), static_cast<qsizetype>(jpeg.size())};
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class Nothing : public tolvane::RunObserver {
public:
    void PhotoTurn(std::size_t) override {}
    void PhotoWritten(std::size_t) override {}
};

class RecycleBin : public testing::Test {
protected:
    void SetUp() override
    {
        xdg_ = qEnvironmentVariable("XDG_DATA_HOME");
        if (!xdg_.startsWith(u'/'))
            GTEST_SKIP() << "needs wine and its own XDG_DATA_HOME (scripts/wine-tests.sh)";
        // Beside the bin, so that wine's trash takes the photos by a rename.
        const QString beside = QDir::cleanPath(Windows(xdg_) + QStringLiteral("/.."));
        photos_.emplace(beside + QStringLiteral("/photos-XXXXXX"));
        state_.emplace(beside + QStringLiteral("/state-XXXXXX"));
        ASSERT_TRUE(photos_->isValid() && state_->isValid());
        qputenv("LOCALAPPDATA", QDir::toNativeSeparators(state_->path()).toUtf8());
        for (int i = 0; i < 3; ++i) {
            originals_.push_back(MakePhoto(320 + 16 * i, 240, i));
            WriteAll(Photo(i), originals_.back());
        }
    }

    static QString Windows(const QString& unixPath) { return QStringLiteral("Z:") + unixPath; }
    static QString Name(int i) { return QStringLiteral("p%1.jpg").arg(i); }
    QString Photo(int i) const { return photos_->filePath(Name(i)); }
    QString Folder() const { return QDir::toNativeSeparators(photos_->path()) + u'\\'; }
    QString InBin(int i) const { return Windows(xdg_) + QStringLiteral("/Trash/files/") + Name(i); }
    QString InfoInBin(int i) const { return Windows(xdg_) + QStringLiteral("/Trash/info/") + Name(i) + ".trashinfo"; }

    tolvane::RunResult Run()
    {
        const tolvane::PhotoListing listing = tolvane::ListPhotos(Folder());
        EXPECT_EQ(listing.photos.size(), 3u) << Folder().toStdString();
        Nothing observer;
        return tolvane::RunResize(listing.folder, listing.photos, 160, observer);
    }

    // The record of the folder's one run, whole.
    QString RecordPath() const
    {
        const QDir records(state_->filePath(QStringLiteral("Tolvane")));
        const QStringList names = records.entryList({QStringLiteral("*.run")}, QDir::Files);
        return names.size() == 1 ? records.filePath(names[0]) : QString();
    }

    qsizetype InBinCount() const
    {
        return QDir(Windows(xdg_) + QStringLiteral("/Trash/files")).entryList(QDir::Files | QDir::Hidden).size();
    }

    QString xdg_;
    std::optional<QTemporaryDir> photos_;
    std::optional<QTemporaryDir> state_;
    std::vector<QByteArray> originals_;
};

// Each original goes to the bin as it was, under its own name and with its folder's
// path; undo puts back every photo still as the run wrote it, and names the one changed
// since, whose original stays in the bin.
TEST_F(RecycleBin, RunRecyclesEachOriginalAndUndoPutsThemBack)
{
    const tolvane::RunResult run = Run();
    ASSERT_FALSE(run.failure) << tolvane::FailureText(*run.failure).toStdString();
    ASSERT_EQ(run.written, 3u);
    EXPECT_TRUE(run.originalsInTrash);
    const QString folderPath = photos_->path().mid(2); // as the Linux side sees it
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ReadAll(InBin(i)), originals_[i]) << i;
        EXPECT_TRUE(ReadAll(InfoInBin(i)).contains("Path=" + QUrl::toPercentEncoding(folderPath + '/' + Name(i), "/")))
            << ReadAll(InfoInBin(i)).toStdString();
        EXPECT_NE(ReadAll(Photo(i)), originals_[i]) << i;
    }
    EXPECT_EQ(tolvane::trash::UndoableCount(Folder()), 3);

    const QByteArray changed = MakePhoto(100, 100, 9);
    WriteAll(Photo(1), changed);
    const tolvane::trash::UndoResult undo = tolvane::trash::Undo(Folder());
    EXPECT_FALSE(undo.failure);
    EXPECT_EQ(undo.restored, 2);
    ASSERT_EQ(undo.leftAlone.size(), 1u);
    EXPECT_EQ(undo.leftAlone[0].systemError, tolvane::kErrChangedSinceRun);
    EXPECT_TRUE(undo.leftAlone[0].path.endsWith(Name(1)));
    EXPECT_EQ(ReadAll(Photo(0)), originals_[0]);
    EXPECT_EQ(ReadAll(Photo(2)), originals_[2]);
    EXPECT_EQ(ReadAll(Photo(1)), changed);
    EXPECT_FALSE(QFile::exists(InBin(0)) || QFile::exists(InBin(2)) || QFile::exists(InfoInBin(0)));
    EXPECT_EQ(ReadAll(InBin(1)), originals_[1]);
    EXPECT_TRUE(RecordPath().isEmpty()); // nothing left to undo
    EXPECT_EQ(tolvane::trash::Undo(Folder()).restored, 0);
}

// A run killed around the recycle of a photo, the states rebuilt from a finished run:
// the next look at the folder finishes or takes back what was begun, and loses nothing.
TEST_F(RecycleBin, KilledAroundTheRecycleTheNextRunCompletesIt)
{
    enum class Killed { BeforeRecycle, BeforeMove, BeforeItsLine };
    for (const Killed killed : {Killed::BeforeRecycle, Killed::BeforeMove, Killed::BeforeItsLine}) {
        SCOPED_TRACE(static_cast<int>(killed));
        for (int i = 0; i < 3; ++i)
            WriteAll(Photo(i), originals_[i]);
        const qsizetype inBin = InBinCount();
        ASSERT_EQ(Run().written, 3u);
        const QByteArray written = ReadAll(Photo(0));
        const QString record = RecordPath();
        ASSERT_FALSE(record.isEmpty());

        // The record as the kill left it: p0's W line (and, before that, its move) not yet
        // there; the other two photos done.
        QByteArray lines = ReadAll(record);
        const qsizetype cut = lines.indexOf("\nW 0 ");
        ASSERT_GT(cut, 0);
        lines.remove(cut + 1, lines.indexOf('\n', cut + 1) - cut);
        WriteAll(record, lines);
        const qsizetype moved = lines.indexOf("\nM 0 ");
        const QString pending = photos_->filePath(QString::fromUtf8(lines.mid(moved + 5).split(' ')[0]));
        if (killed != Killed::BeforeItsLine) {
            ASSERT_TRUE(MoveFileExW(Photo(0).toStdWString().c_str(), pending.toStdWString().c_str(), 0));
        }
        if (killed == Killed::BeforeRecycle) {
            ASSERT_TRUE(MoveFileExW(InBin(0).toStdWString().c_str(), Photo(0).toStdWString().c_str(), 0));
            QFile::remove(InfoInBin(0));
        }

        tolvane::trash::TidyFolder(tolvane::FolderHandle(Folder()));
        EXPECT_FALSE(QFile::exists(pending));
        if (killed == Killed::BeforeRecycle) {
            EXPECT_EQ(ReadAll(Photo(0)), originals_[0]);
            EXPECT_EQ(tolvane::trash::UndoableCount(Folder()), 2);
        } else {
            EXPECT_EQ(ReadAll(Photo(0)), written);
            EXPECT_EQ(ReadAll(InBin(0)), originals_[0]);
            EXPECT_EQ(tolvane::trash::UndoableCount(Folder()), 3);
        }
        const tolvane::trash::UndoResult undo = tolvane::trash::Undo(Folder());
        EXPECT_TRUE(undo.leftAlone.empty());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ReadAll(Photo(i)), originals_[i]) << i;
        EXPECT_TRUE(RecordPath().isEmpty());
        EXPECT_EQ(InBinCount(), inBin);
    }
}

// An undo killed with the run's file set aside for the restore: the next undo puts it
// back at its name first, then restores as if nothing had happened.
TEST_F(RecycleBin, UndoKilledWithThePhotoAsideLosesNothing)
{
    ASSERT_EQ(Run().written, 3u);
    const QByteArray written = ReadAll(Photo(2));
    const QString record = RecordPath();
    const QString aside = photos_->filePath(QStringLiteral(".tolvane-killed"));
    QByteArray lines = ReadAll(record);
    const QByteArray identity = lines.mid(lines.indexOf("\nW 2 ") + 5).split(' ').mid(0, 2).join(' ');
    lines += "M 2 .tolvane-killed " + identity + '\n';
    WriteAll(record, lines);
    ASSERT_TRUE(MoveFileExW(Photo(2).toStdWString().c_str(), aside.toStdWString().c_str(), 0));

    tolvane::trash::TidyFolder(tolvane::FolderHandle(Folder()));
    EXPECT_EQ(ReadAll(Photo(2)), written);
    EXPECT_FALSE(QFile::exists(aside));
    EXPECT_EQ(tolvane::trash::Undo(Folder()).restored, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadAll(Photo(i)), originals_[i]) << i;
}

} // namespace
