// The window's flow: the start, the folder choice through the dialog, and the states
// that the handlers leave.

#include "WindowTest.h"

#include "Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>

namespace tolvane::test {
namespace {

using FlowTest = WindowTest;

// Keeps the list's order, so comparing the result also checks the order.
QStringList Names(const PhotoList& photos)
{
    QStringList names;
    for (const PhotoEntry& photo : photos)
        names << photo.name;
    return names;
}

// The start folder is the program's own directory with a trailing '/', the form that Folder() uses
// throughout.
TEST_F(FlowTest, StartsWithTheProgramsOwnFolderListed)
{
    const QString ownFolder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    EXPECT_EQ(form.Folder(), ownFolder);
    EXPECT_EQ(StateOf(form), StartState(ownFolder));
}

// With no earlier choice, the dialog is offered an empty name. A cancel keeps the folder but still
// moves to the chosen state with the plain prompt.
TEST_F(FlowTest, CancelledFirstDialogReadiesTheRunOnTheProgramsOwnFolder)
{
    const QString ownFolder = form.Folder();
    dialog->answers.push_back(std::nullopt);
    form.SelectFolderClick();
    EXPECT_EQ(dialog->offered, QStringList{QString()});
    EXPECT_EQ(form.Folder(), ownFolder);
    EXPECT_EQ(StateOf(form), FolderChosenState(ownFolder, QStringLiteral("　写真のあるフォルダを指定してください")));
}

// The answer only names a folder: its directory is listed even though the file does not exist.
// Only JPEG files are listed, with names in lower case and in alphabetical order, so notes.txt is
// dropped and B.JPG shows as b.jpg.
TEST_F(FlowTest, ConfirmedNameListsItsFolderAndIsOfferedNextTime)
{
    WriteJpeg(PhotoPath(QStringLiteral("B.JPG")), 8, 8);
    WriteJpeg(PhotoPath(QStringLiteral("a.jpeg")), 8, 8);
    WriteFile(PhotoPath(QStringLiteral("notes.txt")), "text");
    const QString typed = PhotoPath(QStringLiteral("not-there.jpg")); // need not exist
    dialog->answers.push_back(typed);
    form.SelectFolderClick();
    EXPECT_EQ(form.Folder(), Folder());
    EXPECT_EQ(Names(form.Photos()), (QStringList{QStringLiteral("a.jpeg"), QStringLiteral("b.jpg")}));
    EXPECT_EQ(StateOf(form), FolderChosenState(Folder(), QStringLiteral("　写真のあるフォルダを指定してください")));

    // Cancelled after a choice: the earlier folder and its list stay as listed then.
    WriteJpeg(PhotoPath(QStringLiteral("c.jpg")), 8, 8);
    // A cancel does not re-read the folder, so c.jpg, written after the choice, is not in the
    // list.
    dialog->answers.push_back(std::nullopt);
    form.SelectFolderClick();
    EXPECT_EQ(Names(form.Photos()).size(), 2);
    EXPECT_EQ(dialog->offered.back(), typed);

    // A second cancel still offers the typed name, so cancelling does not overwrite the remembered
    // answer.
    dialog->answers.push_back(std::nullopt);
    form.SelectFolderClick();
    EXPECT_EQ(dialog->offered.back(), typed);
}

// A relative answer is resolved against the current directory, and the folder then becomes that
// directory with a trailing '/'.
TEST_F(FlowTest, ARelativeAnswerIsCompletedToAFullPath)
{
    dialog->answers.push_back(QStringLiteral("some.jpg"));
    form.SelectFolderClick();
    EXPECT_EQ(form.OpenDialog1->FileName(), QDir::current().absoluteFilePath(QStringLiteral("some.jpg")));
    EXPECT_EQ(form.Folder(), QDir::currentPath() + QLatin1Char('/'));
}

// After a completed run, choosing again shows the prompt with a trailing '→'. This differs from
// the prompt of the first choice.
TEST_F(FlowTest, EveryStateOfTheTableIsReachedThroughTheHandlers)
{
    ChooseTestFolder(); // an empty folder
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(StateOf(form), FinishedState(Folder()));

    ChooseTestFolder();
    EXPECT_EQ(StateOf(form), FolderChosenState(Folder(), QStringLiteral("　写真のあるフォルダを指定してください→")));

    // A failure at the first photo, then at a later one.
    WriteFile(PhotoPath(QStringLiteral("a.jpg")), "not a JPEG");
    WriteJpeg(PhotoPath(QStringLiteral("b.jpg")), 8, 8);
    ChooseTestFolder();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(ShownErrors().size(), 1u);
    EXPECT_EQ(StateOf(form), FailedState(Folder()));

    WriteJpeg(PhotoPath(QStringLiteral("a.jpg")), 8, 8);
    WriteFile(PhotoPath(QStringLiteral("b.jpg")), "not a JPEG");
    // The run restarts straight from the failed state without a new choice, over the same two
    // names listed earlier. The failure at b.jpg adds a second shown error.
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(ShownErrors().size(), 2u);
    EXPECT_EQ(StateOf(form), FailedState(Folder()));

    // Nothing of the failed run is left over the chosen folder.
    ChooseTestFolder();
    EXPECT_EQ(StateOf(form), FolderChosenState(Folder(), QStringLiteral("　写真のあるフォルダを指定してください→")));
    WriteJpeg(PhotoPath(QStringLiteral("b.jpg")), 8, 8);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(StateOf(form), FinishedState(Folder()));
}

TEST_F(FlowTest, ClosingReleasesTheList)
{
    WriteJpeg(PhotoPath(QStringLiteral("a.jpg")), 8, 8);
    ChooseTestFolder();
    ASSERT_EQ(form.Photos().size(), 1u);
    // close() returning true means the window accepted closing, and the photo list must be empty
    // afterwards.
    EXPECT_TRUE(form.close());
    EXPECT_TRUE(form.Photos().empty());
}

// The dialog opens in the folder of the last name and preselects that name. Its one filter ignores
// case and accepts only an existing file.
TEST(FileDialog, OpensForOneJpegNameInTheFolderOfTheLastOne)
{
    QTemporaryDir dir;
    const QString last = dir.filePath(QStringLiteral("photo.jpg"));
    const std::unique_ptr<QFileDialog> dialog = ui::MakeFileDialog(nullptr, last);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("JPEGﾌｧｲﾙ (*.jpg *.jpeg)")});
    EXPECT_FALSE(dialog->filter() & QDir::CaseSensitive); // .JPG, .Jpeg and the like too
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile); // only a photo that is there
    EXPECT_EQ(dialog->directory().absolutePath(), dir.path());
    EXPECT_EQ(dialog->selectedFiles(), QStringList{last});
}

} // namespace
} // namespace tolvane::test
