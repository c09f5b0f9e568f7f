// The originals as the window handles them: a run, then the context menu's undo puts
// the folder back; where no trash can hold them, the question before the run.

#include "WindowTest.h"

#include "Questions.h"
#include "trash/Trash.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace tolvane::test {
namespace {

// What one message box showed; defaultIsNo is true when its default button is its No button.
struct Box {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool defaultIsNo = false;
};

class UndoTest : public WindowTest {
protected:
    // Hides the context menu that UndoEntry may have left open, before the base fixture's checks
    // and the form's destruction.
    ~UndoTest() override { form.PopupMenu1->hide(); }

    // Maps an index to a letter-named file: 0 gives a.jpg, 1 gives b.jpg, 2 gives c.jpg.
    static QString Name(int i) { return QStringLiteral("%1.jpg").arg(QChar(u'a' + i)); }

    void MakePhotos(int count)
    {
        for (int i = 0; i < count; ++i) {
            // The heights differ per photo (480, 496, 512), so no two files are alike; `before`
            // keeps each file's bytes in index order for later comparison.
            WriteJpeg(PhotoPath(Name(i)), 640, 480 + 16 * i);
            before.push_back(ReadBytes(PhotoPath(Name(i))));
        }
        // Comes after the files are written, so the window's listing of the folder includes them.
        ChooseTestFolder();
    }

    // Answers the next message box with `answer`, noting what it showed.
    void AnswerNextBox(QMessageBox::StandardButton answer)
    {
        // The timer is parented to the form and polls every 10 ms because the message box runs
        // modally and blocks the code that opened it. It must therefore be started before the
        // action that opens the box; it answers the first QMessageBox that becomes the active
        // modal widget, then deletes itself.
        auto* poll = new QTimer(&form);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            boxes.push_back(
                {box->windowTitle(), box->text(), box->icon(), box->defaultButton() == box->button(QMessageBox::No)});
            // button(answer) is expected to exist on that box; the answer must be one of the box's
            // own buttons.
            box->button(answer)->click();
            poll->deleteLater();
        });
        poll->start(10);
    }

    // The undo entry as a right click on the window shows it.
    QAction* UndoEntry()
    {
        // A real right click on the window at (375, 100); the check below only records a failure
        // and still returns the entry.
        QTest::mouseClick(form.windowHandle(), Qt::RightButton, {}, QPoint(375, 100));
        EXPECT_TRUE(form.PopupMenu1->isVisible());
        return form.MenuUndo;
    }

    // Current bytes of the first `count` photos, in the same order as `before`, so the two vectors
    // compare directly.
    std::vector<QByteArray> Now(int count) const
    {
        std::vector<QByteArray> now;
        for (int i = 0; i < count; ++i)
            now.push_back(ReadBytes(PhotoPath(Name(i))));
        return now;
    }

    std::vector<QByteArray> before;
    std::vector<Box> boxes;
};

TEST_F(UndoTest, ARunIsPutBackFromTheContextMenu)
{
    MakePhotos(3);
    // Before any run there is nothing to undo, so the entry is disabled.
    EXPECT_FALSE(UndoEntry()->isEnabled());
    EXPECT_EQ(form.MenuUndo->text(), QStringLiteral("元に戻す"));
    // The menu is closed before the run so it cannot take the run's input.
    form.PopupMenu1->hide();

    ASSERT_TRUE(RunToEnd());
    const std::vector<QByteArray> resized = Now(3);
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(resized[i], before[i]) << Name(i).toStdString();
    QAction* entry = UndoEntry();
    EXPECT_TRUE(entry->isEnabled());
    // The entry's text carries the number of photos that can be put back, 3 here.
    EXPECT_EQ(entry->text(), QStringLiteral("元に戻す（3 枚）"));

    form.PopupMenu1->hide();
    // Set up before trigger(), because the box that trigger() opens blocks until it is answered.
    AnswerNextBox(QMessageBox::Ok);
    entry->trigger();
    EXPECT_EQ(Now(3), before);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Tolvane"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("3 枚の写真を元に戻しました。"));
    EXPECT_TRUE(ShownErrors().empty());
    // Listed again and ready for another run; nothing left to undo.
    EXPECT_EQ(form.Photos().size(), 3u);
    // After undo, the window is expected to be back in the folder-chosen row, whatever Label1 now
    // shows.
    EXPECT_EQ(StateOf(form), FolderChosenState(Folder(), form.Label1->text()));
    EXPECT_FALSE(UndoEntry()->isEnabled());
}

TEST_F(UndoTest, APhotoChangedSinceTheRunIsNamedAndLeftAlone)
{
    MakePhotos(2);
    ASSERT_TRUE(RunToEnd());
    // Appending bytes changes b.jpg after the run, so only a.jpg still counts as undoable.
    const QByteArray changed = ReadBytes(PhotoPath(Name(1))) + QByteArray("changed");
    WriteFile(PhotoPath(Name(1)), changed);
    QAction* entry = UndoEntry();
    EXPECT_EQ(entry->text(), QStringLiteral("元に戻す（1 枚）")); // its times show the change

    form.PopupMenu1->hide();
    AnswerNextBox(QMessageBox::Ok);
    entry->trigger();
    // Delivers posted events, which lets the error about b.jpg reach the captured error list
    // before the checks.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ReadBytes(PhotoPath(Name(0))), before[0]);
    EXPECT_EQ(ReadBytes(PhotoPath(Name(1))), changed);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("1 枚の写真を元に戻しました。"));
    ASSERT_EQ(ShownErrors().size(), 1u);
    // The error names the file and then the reason it was left alone.
    EXPECT_TRUE(ShownErrors()[0].contains(QStringLiteral("b.jpg: ")));
    EXPECT_TRUE(ShownErrors()[0].contains(QStringLiteral("サイズ変更の後に変更されています")));
}

// A folder no trash can hold the originals of: asked once before the run; いいえ writes
// nothing, はい runs without the trash.
TEST_F(UndoTest, WithoutATrashTheRunAsksFirst)
{
    // A trash access whose check reports a NoTrashFailure for any folder, so every run meets the
    // no-trash case.
    ui::TrashAccess noTrash;
    noTrash.check = [](const QString& folder) {
        return std::optional<Failure>(trash::NoTrashFailure(folder, kErrNetworkFolder));
    };
    form.SetTrashAccess(noTrash);
    std::vector<bool> trashAsked;
    // Wraps the real run to record whether each run was asked to use the trash; an empty record
    // means no run started.
    form.SetRunFunction([&](const QString& folder, const PhotoList& photos, int longSide, RunObserver& observer,
                            const RunOptions& options) {
        trashAsked.push_back(options.trash);
        return RunResize(folder, photos, longSide, observer, options);
    });
    MakePhotos(2);
    const WindowState chosen = StateOf(form);

    // Answering No must leave everything as it was: no run, unchanged files and the same window
    // state.
    AnswerNextBox(QMessageBox::No);
    form.Button3Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Tolvane"));
    EXPECT_EQ(boxes[0].text,
              QStringLiteral("このフォルダではごみ箱が使えないため、元の写真は残りません。サイズ変更を続けますか？"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
    // The default button is No, so pressing Enter declines.
    EXPECT_TRUE(boxes[0].defaultIsNo);
    EXPECT_FALSE(form.IsRunning());
    EXPECT_TRUE(trashAsked.empty());
    EXPECT_EQ(Now(2), before);
    EXPECT_EQ(StateOf(form), chosen);

    // RunToEnd clicks Button3 again; this time the box is answered Yes, and exactly one run
    // follows, with the trash off.
    AnswerNextBox(QMessageBox::Yes);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(trashAsked, std::vector<bool>{false});
    EXPECT_NE(Now(2), before);
    // Without the trash nothing is left to undo in the folder.
    EXPECT_EQ(trash::UndoableCount(Folder()), 0);
    EXPECT_TRUE(ShownErrors().empty());
}

} // namespace
} // namespace tolvane::test
