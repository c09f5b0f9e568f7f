// The resize run as the window drives it: the bar, the window's states during and after
// a run, failures, closing the window during a run and termination signals.

#include "WindowTest.h"

#include "Errors.h"
#include "TolvaneApplication.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace tolvane::test {
namespace {

#ifdef _WIN32
// System error codes that the expected failure messages are built from through SystemErrorText and
// FailureText, picked per platform.
constexpr int kAccessDenied = ERROR_ACCESS_DENIED; // a read-only attribute
constexpr int kNoSuchFile = ERROR_FILE_NOT_FOUND;
constexpr int kNoSuchFolder = ERROR_PATH_NOT_FOUND;
#else
constexpr int kAccessDenied = EACCES;
constexpr int kNoSuchFile = ENOENT;
// POSIX reports a missing file and a missing folder alike as ENOENT, where Windows has a code for
// each.
constexpr int kNoSuchFolder = ENOENT;
#endif

// Fixture that wraps every run so that each photo's turn records the bar's position and Max and
// then calls the optional atTurn hook.
class RunTest : public WindowTest {
protected:
    RunTest()
    {
        // Replaces the form's run function before any test body runs: the real RunResize does the
        // work, and its observer is wrapped in a TurnWatcher that reports each turn's index.
        form.SetRunFunction([this](const QString& folder, const PhotoList& photos, int longSide, RunObserver& observer,
                                   const RunOptions& options) {
            TurnWatcher watcher(observer, form, [this](std::size_t index) {
                // Recorded before atTurn runs, so a hook that clicks or closes the window cannot
                // change what this turn shows.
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
        // The files are written before the folder is chosen, so the listing holds them; Name(2) is
        // "c.jpg".
        for (int i = 0; i < count; ++i)
            WriteJpeg(PhotoPath(Name(i)), 640, 480);
        ChooseTestFolder();
    }
    static QString Name(int i) { return QStringLiteral("%1.jpg").arg(QChar(u'a' + i)); }

    // Clicks Button3 as the user does and waits for the run's end.
    [[nodiscard]] bool ClickToEnd()
    {
        QSignalSpy ended(&form, &ui::TForm1::runEnded);
        QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(200, 20));
        // runEnded may already have come during the click itself, so the spy is checked before
        // waiting up to 60 seconds.
        if (ended.isEmpty() && !ended.wait(60'000))
            return false;
        // Delivers what the run posted before it ended, such as a reported failure, so ShownErrors
        // is complete when the caller checks it.
        QCoreApplication::sendPostedEvents();
        return true;
    }

    std::vector<int> positions; // the bar's position as shown at each photo's turn
    // The bar's Max at each turn, parallel to positions.
    std::vector<int> maxima;
    // Optional hook called at every turn with the photo's index, after the bar is recorded; empty
    // by default.
    std::function<void(std::size_t)> atTurn;
};

TEST_F(RunTest, ThreePhotosAt320CountOneTwoTwoAndEndFinished)
{
    MakePhotos(3);
    ASSERT_TRUE(RunToEnd());
    // With three photos the Max is 2, and the turns show 1, 2 and then 2 again, the third staying
    // at the Max.
    EXPECT_EQ(positions, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(maxima, (std::vector<int>{2, 2, 2}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ImageSize(PhotoPath(Name(i))), QSize(320, 240)) << i;
    EXPECT_EQ(StateOf(form), FinishedState(Folder()));
    // The chosen size, item 1 for 320, stays selected after the run.
    EXPECT_EQ(form.RadioGroup2->ItemIndex(), 1);

    // A second run over the list counts from 0 again, at the size chosen then.
    positions.clear();
    // Item 0 is the 160 size; the photos are already 320 × 240 from the first run, so c.jpg ends
    // at 160 × 120.
    form.RadioGroup2->SetItemIndex(0);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(positions, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(ImageSize(PhotoPath(Name(2))), QSize(160, 120));
}

TEST_F(RunTest, ASinglePhotoShowsZeroOfZero)
{
    MakePhotos(1);
    // 640 × 480 is enlarged to 800 × 600, so the run scales up as well as down.
    form.GroupBox9Click(); // 800x***
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(positions, std::vector<int>{0});
    EXPECT_EQ(maxima, std::vector<int>{0});
    EXPECT_EQ(ImageSize(PhotoPath(Name(0))), QSize(800, 600));
    EXPECT_EQ(StateOf(form), FinishedState(Folder()));
}

TEST_F(RunTest, AnEmptyListTouchesNothingAndFinishesWithTheBarHidden)
{
    // The folder is listed while still empty; the file written afterwards is not in the list, and
    // its unchanged bytes show the run works from the list, not the folder.
    ChooseTestFolder();
    WriteJpeg(PhotoPath(QStringLiteral("added-later.jpg")), 640, 480);
    const QByteArray before = ReadBytes(PhotoPath(QStringLiteral("added-later.jpg")));
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(positions.empty());
    EXPECT_EQ(ReadBytes(PhotoPath(QStringLiteral("added-later.jpg"))), before);
    EXPECT_EQ(StateOf(form), FinishedState(Folder()));
    EXPECT_TRUE(ShownErrors().empty());
}

// What the window shows while a run is held at a photo, and after it has ended.
struct StateRow {
    const char* what;
    int photos;
    int bad = -1;    // the photo that is no JPEG
    int holdAt = -1; // the photo whose turn the state is taken at; -1: after the run
    // Finished and Failed rows check the window after the run; Running rows check it at the holdAt
    // turn.
    enum { Running, Finished, Failed } state;
    int position = 0; // the bar's position then, where it is shown
};

// googletest prints a parameter through PrintTo, so failures name the row by its description.
void PrintTo(const StateRow& row, std::ostream* out)
{
    *out << row.what;
}

class RunStateTest : public RunTest, public ::testing::WithParamInterface<StateRow> {};

TEST_P(RunStateTest, WindowShowsTheStartOfTheRunUntilItEndsThenItsOutcome)
{
    const StateRow& row = GetParam();
    for (int i = 0; i < row.photos; ++i) {
        if (i == row.bad)
            WriteFile(PhotoPath(Name(i)), "not a JPEG");
        else
            WriteJpeg(PhotoPath(Name(i)), 64, 48);
    }
    ChooseTestFolder();
    std::optional<WindowState> held;
    // holdAt of -1 matches no index, so held stays empty for rows taken after the run.
    atTurn = [&](std::size_t index) {
        if (static_cast<int>(index) == row.holdAt)
            held = StateOf(form);
    };
    ASSERT_TRUE(RunToEnd());

    const QString prompt = QStringLiteral("　写真のあるフォルダを指定してください");
    WindowState expected;
    switch (row.state) {
    case StateRow::Running:
        expected = RunningState(Folder(), prompt);
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(*held, expected);
        EXPECT_EQ(positions.at(static_cast<std::size_t>(row.holdAt)), row.position);
        // A Running row checks only the held state and the bar at that turn, not the end of the
        // run.
        return;
    case StateRow::Finished:
        expected = FinishedState(Folder());
        break;
    case StateRow::Failed:
        expected = FailedState(Folder());
        break;
    }
    EXPECT_EQ(StateOf(form), expected);
    // The position is checked only where the expected state shows the bar; an empty list ends with
    // the bar hidden.
    if (expected.progressBar) {
        EXPECT_EQ(form.ProgressBar1->Position(), row.position);
    }
    // Exactly one error is expected when the row has a photo that is no JPEG, none otherwise.
    EXPECT_EQ(ShownErrors().size(), row.bad >= 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(States, RunStateTest,
                         ::testing::Values(StateRow{"held at the first photo", 3, -1, 0, StateRow::Running, 1},
                                           StateRow{"held at a middle photo", 3, -1, 1, StateRow::Running, 2},
                                           StateRow{"after success", 3, -1, -1, StateRow::Finished},
                                           StateRow{"failure at the first photo", 3, 0, -1, StateRow::Failed},
                                           StateRow{"failure at a later photo", 3, 1, -1, StateRow::Failed},
                                           StateRow{"empty list", 0, -1, -1, StateRow::Finished}));

TEST_F(RunTest, AFailureLaterStopsThereAndLeavesTheRestUntouched)
{
    struct Case {
        const char* what;
        std::function<void(const QString& path)> spoil; // done to b.jpg after listing
        QString message;                                // with {path} for the photo's path
    };
    // Read-only fails when the resized file is created; deletion fails when the photo is opened,
    // each with its own message.
    const Case cases[] = {
        {"read-only", [](const QString& path) { QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup); },
         QStringLiteral("ファイル \"{path}\". %1 を作成できません.").arg(SystemErrorText(kAccessDenied))},
        {"deleted after listing", [](const QString& path) { QFile::remove(path); },
         QStringLiteral("ファイル \"{path}\". %1 は開けません.").arg(SystemErrorText(kNoSuchFile))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the folder left by the previous case; permissions are restored first so the
        // read-only b.jpg can be removed.
        for (const QString& name : QDir(Folder()).entryList(QDir::Files)) {
            QFile::setPermissions(PhotoPath(name),
                                  QFile::ReadOwner | QFile::WriteOwner); // Windows keeps read-only files
            QFile::remove(PhotoPath(name));
        }
        positions.clear();
        ShownErrors().clear();
        MakePhotos(4);
        c.spoil(PhotoPath(Name(1)));
        // Bytes of b.jpg and d.jpg kept to show the run touched neither.
        const QByteArray b = ReadBytes(PhotoPath(Name(1)));
        const QByteArray c4 = ReadBytes(PhotoPath(Name(3)));
        ASSERT_TRUE(RunToEnd());
        EXPECT_EQ(ShownErrors(), std::vector<QString>{QString(c.message).replace(
                                     QStringLiteral("{path}"), QDir::toNativeSeparators(PhotoPath(Name(1))))});
        EXPECT_EQ(ImageSize(PhotoPath(Name(0))), QSize(320, 240));
        EXPECT_EQ(ReadBytes(PhotoPath(Name(1))), b);
        EXPECT_EQ(ImageSize(PhotoPath(Name(2))), QSize(640, 480));
        EXPECT_EQ(ReadBytes(PhotoPath(Name(3))), c4);
        // Four photos give a Max of 3; only a's and b's turns come, showing 1 and 2, and the run
        // stops at b.
        EXPECT_EQ(positions, (std::vector<int>{1, 2}));
        EXPECT_EQ(StateOf(form), FailedState(Folder()));
    }
}

TEST_F(RunTest, AFailureAtTheFirstPhotoLeavesTheFolderButtonAndARetryRunsTheListAgain)
{
    WriteFile(PhotoPath(QStringLiteral("a.jpg")), "plain text, no JPEG");
    WriteJpeg(PhotoPath(QStringLiteral("b.jpg")), 640, 480);
    ChooseTestFolder();
    const QByteArray b = ReadBytes(PhotoPath(QStringLiteral("b.jpg")));

    // Clicked as the user clicks it: the failure reaches the application's error box.
    ASSERT_TRUE(ClickToEnd());
    // The first photo fails to decode, so b.jpg is never reached.
    EXPECT_EQ(ShownErrors(), std::vector<QString>{QStringLiteral("JPEG エラー #53.")});
    EXPECT_EQ(ReadBytes(PhotoPath(QStringLiteral("b.jpg"))), b);
    EXPECT_EQ(StateOf(form), FailedState(Folder()));

    WriteJpeg(PhotoPath(QStringLiteral("a.jpg")), 640, 480);
    positions.clear();
    // The folder is chosen again so the list is taken afresh before the retry.
    ChooseTestFolder();
    ASSERT_TRUE(ClickToEnd());
    // Two photos give a Max of 1: the first turn shows 1 and the second stays at 1.
    EXPECT_EQ(positions, (std::vector<int>{1, 1}));
    EXPECT_EQ(ImageSize(PhotoPath(QStringLiteral("a.jpg"))), QSize(320, 240));
    EXPECT_EQ(ImageSize(PhotoPath(QStringLiteral("b.jpg"))), QSize(320, 240));
    EXPECT_EQ(StateOf(form), FinishedState(Folder()));
}

TEST_F(RunTest, TheWindowTakesNoInputDuringARunAndKeepsItsFocus)
{
    MakePhotos(2);
    form.RadioGroup2->Item(1)->setFocus();
    atTurn = [this](std::size_t index) {
        if (index != 0)
            return;
        // Both inputs arrive at the first turn; neither may change the chosen size or the focus,
        // as the checks after the run show.
        QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(30, 150)); // Image2
        QTest::keyClick(form.windowHandle(), Qt::Key_Right);                         // the next size
        EXPECT_TRUE(form.isEnabled());                                               // nothing is greyed out
    };
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(form.RadioGroup2->ItemIndex(), 1);
    EXPECT_EQ(form.focusWidget(), form.RadioGroup2->Item(1));
    // b.jpg still comes out at 320, so the key pressed during the run did not change the size
    // used.
    EXPECT_EQ(ImageSize(PhotoPath(Name(1))), QSize(320, 240));

    // Input is taken again once the run is over.
    QTest::keyClick(form.windowHandle(), Qt::Key_Right);
    EXPECT_EQ(form.RadioGroup2->ItemIndex(), 2);
}

TEST_F(RunTest, ClosingDuringARunAsksAndOnlyYesStopsIt)
{
    MakePhotos(1);
    // HoldUntilCancelled keeps the run going until it is cancelled, so the window stays running
    // while it is being closed.
    form.SetRunFunction(HoldUntilCancelled);
    int asked = 0;
    bool stop = false;
    form.SetStopAsker([&](QWidget* owner) {
        ++asked;
        EXPECT_EQ(owner, &form);
        return stop;
    });
    QSignalSpy ended(&form, &ui::TForm1::runEnded);
    form.Button3Click();
    ASSERT_TRUE(form.IsRunning());

    // いいえ: the run goes on and the window stays. Closed as the window system closes it.
    EXPECT_FALSE(form.windowHandle()->close());
    EXPECT_EQ(asked, 1);
    QTest::qWait(50);
    EXPECT_TRUE(form.IsRunning());
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(ended.isEmpty());

    // はい: the run is stopped and the window closes once it has ended, with nothing to report.
    stop = true;
    EXPECT_FALSE(form.windowHandle()->close());
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(ended.wait(10'000));
    EXPECT_FALSE(form.isVisible());
    // An empty photo list is taken as the sign that FormClose ran.
    EXPECT_TRUE(form.Photos().empty()); // FormClose ran
    // A stopped run must post no failure, so posted events are delivered before ShownErrors is
    // checked.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(ShownErrors().empty());
}

TEST_F(RunTest, YesStopsARealRunLeavingEveryPhotoOldOrNew)
{
    constexpr int kCount = 8;
    MakePhotos(kCount);
    QByteArray old[kCount];
    for (int i = 0; i < kCount; ++i)
        old[i] = ReadBytes(PhotoPath(Name(i)));
    form.SetStopAsker([](QWidget*) { return true; });
    atTurn = [this](std::size_t index) {
        if (index == 2) {
            // Closed at the third photo's turn: a and b are already rewritten, so at least two,
            // and fewer than all eight, are new.
            EXPECT_FALSE(form.close());
        }
    };
    ASSERT_TRUE(RunToEnd());
    EXPECT_FALSE(form.isVisible());
    int rewritten = 0;
    for (int i = 0; i < kCount; ++i) {
        const QByteArray now = ReadBytes(PhotoPath(Name(i)));
        if (now != old[i]) {
            EXPECT_EQ(ImageSize(PhotoPath(Name(i))), QSize(320, 240)) << i;
            ++rewritten;
        }
    }
    EXPECT_GE(rewritten, 2);
    EXPECT_LT(rewritten, kCount);
    QStringList left = QDir(Folder()).entryList(QDir::Files | QDir::Hidden);
    // QDir::Hidden also counts dot files, so a temporary file left by the stopped write would show
    // up here.
    EXPECT_EQ(left.size(), kCount) << left.join(u' ').toStdString(); // no temporary file
}

// A gray photo whose header claims 65500 × 65500 pixels: its decode reads every row
// through the dithering quantizer, far longer than anyone waits for a close.
QByteArray HugeGrayPhoto()
{
    // A tiny real JPEG is encoded first, and only its frame header is edited afterwards.
    QImage gray(16, 16, QImage::Format_Grayscale8);
    gray.fill(128);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    gray.save(&buffer, "JPEG");
    // The SOF0 marker; after it come a two-byte length and a one-byte precision, so height sits at
    // +5 and width at +7, each big-endian.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    // An encoder that writes no SOF0 marker yields an empty array, which the test rejects.
    if (sof < 0)
        return {};
    for (const qsizetype at : {sof + 5, sof + 7}) { // height, then width: 65500 each
        jpeg[at] = static_cast<char>(0xFF);
        // 0xFF 0xDC read big-endian is 65500.
        jpeg[at + 1] = static_cast<char>(0xDC);
    }
    return jpeg;
}

TEST_F(RunTest, YesStopsInsideTheDecodeOfAHugePhoto)
{
    WriteJpeg(PhotoPath(Name(0)), 640, 480);
    const QByteArray huge = HugeGrayPhoto();
    ASSERT_FALSE(huge.isEmpty());
    WriteFile(PhotoPath(Name(1)), huge);
    ChooseTestFolder();
    form.SetStopAsker([](QWidget*) { return true; });
    std::chrono::steady_clock::time_point asked;
    atTurn = [&](std::size_t index) {
        if (index == 1) {
            asked = std::chrono::steady_clock::now();
            // The time is taken before the close, so the bound covers the asking, the stop and the
            // run's end.
            EXPECT_FALSE(form.close());
        }
    };
    ASSERT_TRUE(RunToEnd());
    // Not a speed figure: the decode alone would take many times this bound, so only
    // a stop reaching into it ends the run in time.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(ImageSize(PhotoPath(Name(0))), QSize(320, 240));
    // The huge photo is left byte for byte as written, and no partial output replaces it.
    EXPECT_EQ(ReadBytes(PhotoPath(Name(1))), huge);
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary file
}

// A folder that cannot be listed is no empty folder: the run reports it instead of
// saying it has finished, and nothing is touched.
TEST_F(RunTest, AFolderThatCouldNotBeListedFailsTheRunInsteadOfFinishing)
{
    const QString gone = Folder() + QStringLiteral("gone/");
    // The dialog's answer names a file in a folder that does not exist; the form takes that folder
    // from it.
    dialog->answers.push_back(gone + QStringLiteral("any.jpg"));
    form.SelectFolderClick();
    ASSERT_EQ(form.Folder(), gone);
    // Cleared so only what the run reports is compared.
    ShownErrors().clear();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(ShownErrors(),
              (std::vector<QString>{FailureText({FailureKind::FileOpen, QDir(gone).absolutePath(), kNoSuchFolder}) +
                                    QLatin1Char('.')}));
    EXPECT_EQ(StateOf(form), FailedState(gone));
}

TEST_F(RunTest, AWindowDestroyedDuringARunStopsItAndWaitsForIt)
{
    MakePhotos(1);
    // Atomic because the run's thread sets it and this thread reads it after the window's
    // destruction.
    std::atomic<bool> returned = false;
    {
        ui::TForm1 other;
        other.SetRunFunction([&](const QString& folder, const PhotoList& photos, int longSide, RunObserver& observer,
                                 const RunOptions& options) {
            const RunResult result = HoldUntilCancelled(folder, photos, longSide, observer, options);
            returned = true;
            return result;
        });
        other.ListPhotos(Folder());
        other.Button3Click();
        ASSERT_TRUE(other.IsRunning());
    }
    // The window's destructor returns only after the run function has returned, so the flag is
    // already set.
    EXPECT_TRUE(returned);                // the run's thread has ended with the window
    QCoreApplication::sendPostedEvents(); // what it had yet to report goes nowhere
}

#ifdef _WIN32
// Stands in on Windows so the skipped POSIX tests show up as skipped.
TEST(RunTestPosix, Skipped)
{
    GTEST_SKIP() << "POSIX signals, /proc and tmpfs mounts: ATerminationSignalStopsARunWithoutAskingAndCloses, "
                    "Program.EndsWithStatusZeroOnATerminationSignal and AFullDiskIsReportedInJapanese";
}
#else
TEST_F(RunTest, ATerminationSignalStopsARunWithoutAskingAndCloses)
{
    MakePhotos(1);
    form.SetRunFunction(HoldUntilCancelled);
    form.SetStopAsker([](QWidget*) {
        // A termination signal must stop the run without asking, so any call of the asker fails
        // the test.
        ADD_FAILURE() << "asked";
        return false;
    });
    auto* app = qobject_cast<app::TolvaneApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    const QMetaObject::Connection connection =
        QObject::connect(app, &app::TolvaneApplication::terminationRequested, &form, &ui::TForm1::StopAndClose);
    QSignalSpy ended(&form, &ui::TForm1::runEnded);
    form.Button3Click();
    ASSERT_TRUE(form.IsRunning());
    // The signal is sent to this test process itself, and the window must end the run and hide
    // within 10 seconds.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    EXPECT_TRUE(ended.wait(10'000));
    EXPECT_FALSE(form.isVisible());
    QObject::disconnect(connection);
}

// Whether the process has a handler of its own for the signal (its line SigCgt in /proc).
bool Catches(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    // A status file that cannot be opened, as for a process already gone, counts as no handler.
    return false;
}

TEST(Program, EndsWithStatusZeroOnATerminationSignal)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QProcess program;
        program.start(QStringLiteral(TOLVANE_PROGRAM), {});
        ASSERT_TRUE(program.waitForStarted());
        // Polls up to 1000 × 10 ms until the program has installed its handler; a signal sent
        // earlier would end it by the default action, not with status 0.
        for (int i = 0; i < 1000 && !Catches(program.processId(), signal); ++i)
            QTest::qWait(10);
        ASSERT_TRUE(Catches(program.processId(), signal));
        ::kill(static_cast<pid_t>(program.processId()), signal);
        ASSERT_TRUE(program.waitForFinished(10'000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    }
}

// A file system of 256 KiB of our own, filled up. Mounting needs root; elsewhere skipped.
TEST_F(RunTest, AFullDiskIsReportedInJapanese)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const QByteArray native = QFile::encodeName(dir.path());
    // A 256 KiB tmpfs mounted over the test folder, so filling it cannot touch the real disk.
    if (::mount("tmpfs", native.constData(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // MNT_DETACH unmounts even while a file inside is still open.
    const auto unmount = qScopeGuard([&] { ::umount2(native.constData(), MNT_DETACH); });
    MakePhotos(1);
    {
        QFile filler(PhotoPath(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // Writes 4 KiB blocks until a write comes up short or a flush fails, leaving the file
        // system full before the run.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    ASSERT_TRUE(RunToEnd());
    // The photo still lists and decodes, but writing its resized copy fails for lack of space.
    EXPECT_EQ(ShownErrors(),
              std::vector<QString>{QStringLiteral("ファイル \"%1\". デバイスに空き領域がありません を作成できません.")
                                       .arg(PhotoPath(Name(0)))});
}
#endif

} // namespace
} // namespace tolvane::test
