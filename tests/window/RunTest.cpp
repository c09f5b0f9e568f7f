// The resize run as the window drives it: the bar, the window's changes, failures and
// closing the window during a run.

#include "WindowTest.h"

#include "Errors.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QWindow>

namespace tolvane::test {
namespace {

// Passes the run's progress on to the window and, at each photo's turn, waits on the
// window's thread until the window has shown that turn; then it calls `atTurn` there.
class TurnWatcher final : public RunObserver {
public:
    TurnWatcher(RunObserver& window, ui::TForm1& form, std::function<void(std::size_t)> atTurn)
        : window_(window), form_(form), atTurn_(std::move(atTurn))
    {
    }
    void PhotoTurn(std::size_t index) override
    {
        window_.PhotoTurn(index);
        QMetaObject::invokeMethod(
            &form_, [&] { atTurn_(index); }, Qt::BlockingQueuedConnection);
    }
    void PhotoWritten(std::size_t index) override { window_.PhotoWritten(index); }

private:
    RunObserver& window_;
    ui::TForm1& form_;
    std::function<void(std::size_t)> atTurn_;
};

class RunTest : public WindowTest {
protected:
    RunTest()
    {
        form.SetRunFunction([this](const QString& folder, const PhotoList& photos, int longSide, RunObserver& observer,
                                   const RunOptions& options) {
            TurnWatcher watcher(observer, form, [this](std::size_t index) {
                positions.push_back(form.ProgressBar1->Position());
                maxima.push_back(form.ProgressBar1->Max());
                if (atTurn)
                    atTurn(index);
            });
            return RunResize(folder, photos, longSide, watcher, options);
        });
    }

    // Photos named a.jpg, b.jpg, ... of 640 × 480, listed through the dialog.
    void MakePhotos(int count)
    {
        for (int i = 0; i < count; ++i)
            WriteJpeg(PhotoPath(Name(i)), 640, 480);
        ChooseTestFolder();
    }
    static QString Name(int i) { return QStringLiteral("%1.jpg").arg(QChar(u'a' + i)); }

    std::vector<int> positions; // the bar's position as shown at each photo's turn
    std::vector<int> maxima;
    std::function<void(std::size_t)> atTurn;
};

TEST_F(RunTest, ThreePhotosAt320CountOneTwoTwoAndEndFinished)
{
    MakePhotos(3);
    form.Button3Click();
    EXPECT_EQ(positions, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(maxima, (std::vector<int>{2, 2, 2}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ImageSize(PhotoPath(Name(i))), QSize(320, 240)) << i;
    EXPECT_EQ(StateOf(form), FinishedState(Folder()));
    EXPECT_EQ(form.RadioGroup2->ItemIndex(), 1);

    // A second run over the list counts from 0 again, at the size chosen then.
    positions.clear();
    form.RadioGroup2->SetItemIndex(0);
    form.Button3Click();
    EXPECT_EQ(positions, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(ImageSize(PhotoPath(Name(2))), QSize(160, 120));
}

TEST_F(RunTest, ASinglePhotoShowsZeroOfZero)
{
    MakePhotos(1);
    form.GroupBox9Click(); // 800x***
    form.Button3Click();
    EXPECT_EQ(positions, std::vector<int>{0});
    EXPECT_EQ(maxima, std::vector<int>{0});
    EXPECT_EQ(ImageSize(PhotoPath(Name(0))), QSize(800, 600));
    EXPECT_EQ(StateOf(form), FinishedState(Folder()));
}

TEST_F(RunTest, AnEmptyListTouchesNothingAndFinishesWithTheBarHidden)
{
    ChooseTestFolder();
    WriteJpeg(PhotoPath(QStringLiteral("added-later.jpg")), 640, 480);
    const QByteArray before = ReadBytes(PhotoPath(QStringLiteral("added-later.jpg")));
    form.Button3Click();
    EXPECT_TRUE(positions.empty());
    EXPECT_EQ(ReadBytes(PhotoPath(QStringLiteral("added-later.jpg"))), before);
    EXPECT_EQ(StateOf(form), FinishedState(Folder()));
    EXPECT_TRUE(ShownErrors().empty());
}

TEST_F(RunTest, AFailureLaterStopsThereAndLeavesTheRestUntouched)
{
    struct Case {
        const char* what;
        std::function<void(const QString& path)> spoil; // done to b.jpg after listing
        QString message;                                // with {path} for the photo's path
    };
    const Case cases[] = {
        {"read-only", [](const QString& path) { QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup); },
         QStringLiteral("ファイル \"{path}\". 許可がありません を作成できません")},
        {"deleted after listing", [](const QString& path) { QFile::remove(path); },
         QStringLiteral("ファイル \"{path}\". そのようなファイルやディレクトリはありません は開けません")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& name : QDir(Folder()).entryList(QDir::Files))
            QFile::remove(PhotoPath(name));
        positions.clear();
        MakePhotos(4);
        c.spoil(PhotoPath(Name(1)));
        const QByteArray b = ReadBytes(PhotoPath(Name(1)));
        const QByteArray c4 = ReadBytes(PhotoPath(Name(3)));
        try {
            form.Button3Click();
            ADD_FAILURE() << "the run did not fail";
        } catch (const tolvane::Exception& failure) {
            EXPECT_EQ(failure.Message(), QString(c.message).replace(QStringLiteral("{path}"), PhotoPath(Name(1))));
        }
        EXPECT_EQ(ImageSize(PhotoPath(Name(0))), QSize(320, 240));
        EXPECT_EQ(ReadBytes(PhotoPath(Name(1))), b);
        EXPECT_EQ(ImageSize(PhotoPath(Name(2))), QSize(640, 480));
        EXPECT_EQ(ReadBytes(PhotoPath(Name(3))), c4);
        EXPECT_EQ(positions, (std::vector<int>{1, 2}));
        EXPECT_EQ(form.ProgressBar1->Position(), 2); // at the failing photo
        EXPECT_EQ(StateOf(form), FailedLaterState(Folder()));
    }
}

TEST_F(RunTest, AFailureAtTheFirstPhotoKeepsTheButtonAndASecondClickRunsTheListAgain)
{
    WriteFile(PhotoPath(QStringLiteral("a.jpg")), "plain text, no JPEG");
    WriteJpeg(PhotoPath(QStringLiteral("b.jpg")), 640, 480);
    ChooseTestFolder();
    const QByteArray b = ReadBytes(PhotoPath(QStringLiteral("b.jpg")));

    // Clicked as the user clicks it: the failure reaches the application's error box.
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(200, 20));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ShownErrors(), std::vector<QString>{QStringLiteral("JPEG エラー #53.")});
    EXPECT_EQ(ReadBytes(PhotoPath(QStringLiteral("b.jpg"))), b);
    EXPECT_EQ(StateOf(form), FailedAtFirstState(Folder(), QStringLiteral("　写真のあるフォルダを指定してください")));
    EXPECT_EQ(form.ProgressBar1->Position(), 1);

    WriteJpeg(PhotoPath(QStringLiteral("a.jpg")), 640, 480);
    positions.clear();
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(200, 20));
    EXPECT_EQ(positions, (std::vector<int>{1, 1}));
    EXPECT_EQ(ImageSize(PhotoPath(QStringLiteral("a.jpg"))), QSize(320, 240));
    EXPECT_EQ(ImageSize(PhotoPath(QStringLiteral("b.jpg"))), QSize(320, 240));
    EXPECT_EQ(StateOf(form), FinishedState(Folder()));
}

TEST_F(RunTest, TheWindowTakesNoInputDuringARun)
{
    MakePhotos(2);
    atTurn = [this](std::size_t index) {
        if (index == 0)
            QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(30, 150)); // Image2
    };
    form.Button3Click();
    EXPECT_EQ(form.RadioGroup2->ItemIndex(), 1);
    EXPECT_EQ(ImageSize(PhotoPath(Name(1))), QSize(320, 240));
}

TEST_F(RunTest, ClosingDuringARunStopsItAndClosesWhenItHasEnded)
{
    MakePhotos(4);
    QByteArray untouched[4];
    for (int i = 0; i < 4; ++i)
        untouched[i] = ReadBytes(PhotoPath(Name(i)));
    atTurn = [this](std::size_t index) {
        if (index == 1) {
            EXPECT_FALSE(form.close()); // refused while the run lasts
        }
    };
    form.Button3Click();
    EXPECT_TRUE(form.isVisible());
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.PhotoList.empty()); // FormClose ran
    EXPECT_EQ(ImageSize(PhotoPath(Name(0))), QSize(320, 240));
    EXPECT_EQ(ReadBytes(PhotoPath(Name(2))), untouched[2]);
    EXPECT_EQ(ReadBytes(PhotoPath(Name(3))), untouched[3]);
    EXPECT_TRUE(ShownErrors().empty());
}

} // namespace
} // namespace tolvane::test
