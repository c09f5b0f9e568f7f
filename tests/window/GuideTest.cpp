// The window as a guide: a way forward after every failure, error boxes that say which
// photo and where the run stands, the stop question holding the run, the progress and
// the summary, the focus, and what screen readers are told.

#include "WindowTest.h"

#include "Controls.h"
#include "Errors.h"
#include "RunReport.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace tolvane::test {
namespace {

// Runs keep the originals in the trash wherever the system has one.
const bool kOriginalsInTrash = RunOptions{}.trash;

const QString kPromptWithArrow = QStringLiteral("　写真のあるフォルダを指定してください→");

class GuideTest : public WindowTest {
protected:
    GuideTest()
    {
        form.SetTeller([this](QWidget*, const QString& text) { told.push_back(text); });
    }

    static QString Name(int i) { return QStringLiteral("%1.jpg").arg(QChar(u'a' + i)); }
    void MakePhotos(int count, int width = 640, int height = 480)
    {
        for (int i = 0; i < count; ++i)
            WriteJpeg(PhotoPath(Name(i)), width, height);
    }
    qint64 SizeOf(int i) const { return QFileInfo(PhotoPath(Name(i))).size(); }

    std::vector<QString> told;
};

// Every way a run can fail leaves the folder button in view and focused, nothing that
// reads as done, and the dialog ready to open where the run failed.
TEST_F(GuideTest, EveryFailureLeavesAWayToChooseAnotherFolder)
{
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
    struct Case {
        const char* what;
        int photos;
        int bad;                           // the photo spoilt, -1: the folder is removed instead
        std::optional<QByteArray> content; // what the bad photo holds; none: it is cut off
        QString message;
        QString detail;
    };
    const Case cases[] = {
        {"a PNG named .jpg first", 2, 0, png, QStringLiteral("JPEG エラー #53."),
         QStringLiteral("写真：a.jpg\nJPEG 形式のファイルではありません。\n写真はどれも変更していません。")},
        {"an empty file first", 2, 0, QByteArray(), QStringLiteral("ゼロによる除算."),
         QStringLiteral("写真：a.jpg\nファイルが空です（0 バイト）。\n写真はどれも変更していません。")},
        {"the third of five cut off",
         5,
         2,
         std::nullopt,
         {},
         QStringLiteral("写真：c.jpg\nファイルが途中で切れているか、壊れています。\n"
                        "5 枚のうち 2 枚を上書き保存しました。\n残りの 3 枚はそのままです。\n") +
             (kOriginalsInTrash ? QStringLiteral("上書き前の写真はごみ箱にあり、「元に戻す」で戻せます。")
                                : QStringLiteral("上書き前の写真は残っていません。"))},
        {"the folder gone", 2, -1, std::nullopt, {}, QStringLiteral("写真はどれも変更していません。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir own;
        const QString folder = own.path() + u'/';
        for (int i = 0; i < c.photos; ++i)
            WriteJpeg(folder + Name(i), 64, 48);
        // Where the run stops: the spoilt photo, or the first one of a folder gone.
        const QString failed = folder + Name(std::max(c.bad, 0));
        if (c.bad >= 0) // cut off: the header and a little of the frame, no picture
            WriteFile(failed, c.content ? *c.content : ReadBytes(failed).left(30));
        dialog->answers.push_back(folder + QStringLiteral("any.jpg"));
        form.SelectFolderClick();
        if (c.bad < 0) {
            ASSERT_TRUE(own.remove());
        }
        ShownErrors().clear();
        ShownDetails().clear();
        ASSERT_TRUE(RunToEnd());

        EXPECT_EQ(StateOf(form), FailedState(folder));
        EXPECT_EQ(form.focusWidget(), form.SelectFolder);
        ASSERT_EQ(ShownDetails().size(), 1u);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(ShownErrors().front(), c.message);
        }
        EXPECT_EQ(ShownDetails().front(), c.detail);

        // Two clicks to try again: the dialog opens where the run failed.
        dialog->answers.push_back(std::nullopt);
        form.SelectFolderClick();
        EXPECT_EQ(dialog->offered.back(), failed);
        EXPECT_TRUE(form.Button3->isVisibleTo(&form));
    }
}

TEST_F(GuideTest, TheBarCountsThePhotosWrittenAndTheEndSumsThemUp)
{
    MakePhotos(3);
    qint64 before = 0;
    for (int i = 0; i < 3; ++i)
        before += SizeOf(i);
    ChooseTestFolder();
    std::vector<QString> shown;
    form.SetRunFunction([&](const QString& folder, const PhotoList& photos, int longSide, RunObserver& observer,
                            const RunOptions& options) {
        TurnWatcher watcher(observer, form, [&](std::size_t) {
            shown.push_back(form.ProgressBar1->isTextVisible() ? form.ProgressBar1->text() : QString());
        });
        return RunResize(folder, photos, longSide, watcher, options);
    });
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(shown, (std::vector<QString>{QStringLiteral("0 / 3"), QStringLiteral("1 / 3"), QStringLiteral("2 / 3")}));
    EXPECT_EQ(StateOf(form), FinishedState(Folder()));

    qint64 after = 0;
    for (int i = 0; i < 3; ++i)
        after += SizeOf(i);
    ASSERT_TRUE(form.Label6->isVisibleTo(&form));
    const QString kept = kOriginalsInTrash ? QStringLiteral("上書き前の写真は、ごみ箱を空にするまでごみ箱にあります。")
                                           : QStringLiteral("上書き前の写真は残っていません。");
    EXPECT_EQ(form.Label6->text(), QStringLiteral("3 枚を上書き保存しました（%1 → %2）\n%3")
                                       .arg(ui::SizeText(static_cast<std::uint64_t>(before)),
                                            ui::SizeText(static_cast<std::uint64_t>(after)), kept));
    // It lies in the bar's line, over the folder, inside the frame.
    EXPECT_EQ(form.Label6->mapTo(&form, QPoint(0, 0)), QPoint(16, 48));
    EXPECT_LE(form.Label6->geometry().bottom(), form.GroupBox10->height() - 2);
    const auto* lines = qobject_cast<ui::LinesLabel*>(form.Label6);
    ASSERT_TRUE(lines);
    const QStringList texts = lines->text().split(u'\n');
    ASSERT_EQ(texts.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QRect ink = lines->fontMetrics().tightBoundingRect(texts[i]);
        EXPECT_GE(lines->Baseline(i) + ink.top(), i == 0 ? 0 : lines->Baseline(0) + 2) << "line " << i;
        EXPECT_LT(lines->Baseline(i) + ink.bottom(), lines->height()) << "line " << i;
        EXPECT_LE(ink.right(), lines->width()) << "line " << i;
    }

    // The next folder shows its path again.
    ChooseTestFolder();
    EXPECT_FALSE(form.Label6->isVisibleTo(&form));
}

TEST(SizeText, ReadsAsAFileManagerShowsSizes)
{
    const std::pair<std::uint64_t, const char16_t*> rows[] = {
        {0, u"0 バイト"},       {999, u"999 バイト"},       {1000, u"1.0 KB"},
        {999'949, u"999.9 KB"}, {999'950, u"1.0 MB"},       {80'700'000, u"80.7 MB"},
        {2'000'000, u"2.0 MB"}, {3'500'000'000, u"3.5 GB"}, {4'000'000'000'000, u"4000.0 GB"},
    };
    for (const auto& [bytes, text] : rows)
        EXPECT_EQ(ui::SizeText(bytes), QString::fromUtf16(text)) << bytes;
}

TEST(RunSummary, SaysWhereTheOriginalsAre)
{
    RunResult result;
    EXPECT_TRUE(ui::RunSummary(result).isEmpty()) << "nothing written, nothing to sum up";
    result.written = 24;
    result.bytesBefore = 80'700'000;
    result.bytesAfter = 2'000'000;
    result.originalsInTrash = true;
    EXPECT_EQ(ui::RunSummary(result), QStringLiteral("24 枚を上書き保存しました（80.7 MB → 2.0 MB）\n"
                                                     "上書き前の写真は、ごみ箱を空にするまでごみ箱にあります。"));
    result.failure = Failure{FailureKind::Jpeg, QStringLiteral("/p/c.jpg"), 0, 51};
    result.failedIndex = 24;
    EXPECT_EQ(ui::FailureDetail(ui::RunKind::Resize, result, 30),
              QStringLiteral("写真：c.jpg\nファイルが途中で切れているか、壊れています。\n"
                             "30 枚のうち 24 枚を上書き保存しました。\n残りの 6 枚はそのままです。\n"
                             "上書き前の写真はごみ箱にあり、「元に戻す」で戻せます。"));
}

// While the question is open the run writes nothing; いいえ lets it go on to its end,
// はい stops it with nothing more written.
TEST_F(GuideTest, TheStopQuestionHoldsTheRun)
{
    constexpr int kCount = 12;
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "はい" : "いいえ");
        MakePhotos(kCount);
        ChooseTestFolder();
        std::atomic<int> written{0};
        struct Counter final : RunObserver {
            RunObserver* window;
            std::atomic<int>* written;
            void PhotoTurn(std::size_t index) override { window->PhotoTurn(index); }
            void PhotoWritten(std::size_t index) override
            {
                ++*written;
                window->PhotoWritten(index);
            }
        };
        form.SetRunFunction([&](const QString& folder, const PhotoList& photos, int longSide, RunObserver& observer,
                                const RunOptions& options) {
            Counter counter;
            counter.window = &observer;
            counter.written = &written;
            RunOptions slow = options; // slow enough for the question to open mid-run
            slow.afterRender = [](std::size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
            return RunResize(folder, photos, longSide, counter, slow);
        });
        int whileAsked = -1;
        form.SetStopAsker([&](QWidget*) {
            // The window's loop runs, as under a real question. A photo already being
            // replaced when the window was closed lands first.
            QTest::qWait(100);
            const int atQuestion = written;
            QTest::qWait(400);
            whileAsked = written - atQuestion;
            return yes;
        });
        QSignalSpy ended(&form, &ui::TForm1::runEnded);
        form.Button3Click();
        QTimer::singleShot(60, &form, [&] { form.close(); });
        ASSERT_TRUE(ended.wait(60'000));
        EXPECT_EQ(whileAsked, 0);
        if (yes) {
            EXPECT_LT(written, kCount);
            EXPECT_FALSE(form.isVisible());
            EXPECT_EQ(ImageSize(PhotoPath(Name(kCount - 1))), QSize(640, 480));
        } else {
            EXPECT_EQ(written, kCount);
            EXPECT_TRUE(form.isVisible());
        }
        EXPECT_TRUE(told.empty());
    }
}

// A run past its last write ends while the question is open: はい is then told so.
TEST_F(GuideTest, AStopThatCameTooLateSaysSo)
{
    MakePhotos(1);
    ChooseTestFolder();
    form.SetRunFunction([](const QString&, const PhotoList&, int, RunObserver& observer, const RunOptions&) {
        observer.PhotoTurn(0);
        observer.PhotoWritten(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        RunResult result;
        result.written = 1;
        return result;
    });
    form.SetStopAsker([&](QWidget*) {
        QSignalSpy ended(&form, &ui::TForm1::runEnded);
        EXPECT_TRUE(ended.wait(10'000));
        return true;
    });
    form.Button3Click();
    form.close();
    EXPECT_EQ(told, std::vector<QString>{QStringLiteral("中止する前に、サイズ変更が終わっていました。")});
    EXPECT_FALSE(form.isVisible());
}

// Tab stops only at controls in view (not at the folder button under the resize
// button), and Enter presses the resize button in view.
TEST_F(GuideTest, FocusFollowsTheButtonInViewAndEnterPressesIt)
{
    // Where Tab stops, once round the window from the focus; the focus is put back.
    const auto tabStops = [this] {
        QWidget* start = form.focusWidget();
        std::vector<QWidget*> stops;
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(form.focusWidget(), Qt::Key_Tab);
            stops.push_back(form.focusWidget());
        }
        start->setFocus();
        return stops;
    };
    const auto outOfSight = [this](const std::vector<QWidget*>& stops) {
        QStringList hidden;
        const bool covered = form.Button3->isVisibleTo(&form);
        for (QWidget* stop : stops)
            if (!stop->isVisibleTo(&form) || (covered && stop == form.SelectFolder))
                hidden << stop->objectName();
        return hidden;
    };
    EXPECT_EQ(form.focusWidget(), form.SelectFolder);
    EXPECT_EQ(outOfSight(tabStops()), QStringList());

    MakePhotos(2);
    ChooseTestFolder();
    EXPECT_EQ(form.focusWidget(), form.Button3);
    const std::vector<QWidget*> stops = tabStops();
    EXPECT_EQ(outOfSight(stops), QStringList());
    EXPECT_NE(std::find(stops.begin(), stops.end(), form.Button3), stops.end());

    // From a size choice: Enter is the resize button's.
    QTest::mouseClick(form.RadioGroup2->Item(0), Qt::LeftButton);
    ASSERT_EQ(form.focusWidget(), form.RadioGroup2->Item(0));
    QSignalSpy ended(&form, &ui::TForm1::runEnded);
    QTest::keyClick(form.RadioGroup2->Item(0), Qt::Key_Return);
    ASSERT_TRUE(ended.wait(60'000));
    EXPECT_EQ(ImageSize(PhotoPath(Name(1))), QSize(160, 120));
    // The focus stays where the user put it; with the button hidden Enter runs nothing.
    EXPECT_EQ(form.focusWidget(), form.RadioGroup2->Item(0));
    EXPECT_EQ(outOfSight(tabStops()), QStringList());
    QTest::keyClick(form.RadioGroup2->Item(0), Qt::Key_Return);
    EXPECT_FALSE(form.IsRunning());

    // From the button itself, which the run's end hides: the focus moves to the folder button.
    ChooseTestFolder();
    form.Button3->setFocus();
    QTest::keyClick(form.Button3, Qt::Key_Return);
    ASSERT_TRUE(ended.wait(60'000));
    EXPECT_EQ(form.focusWidget(), form.SelectFolder);
}

TEST_F(GuideTest, ScreenReadersHearEachControlByWhatItIs)
{
    const auto said = [](QObject* control, QAccessible::Text what) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
        return face ? face->text(what) : QStringLiteral("(none)");
    };
    const char16_t* names[] = {u"160 ピクセル", u"320 ピクセル", u"512 ピクセル", u"800 ピクセル"};
    const char16_t* descriptions[] = {u"カットのようなサイズです。", u"さし絵のようなサイズです。",
                                      u"A４縦だと横幅いっぱいぐらいのサイズです。",
                                      u"小さな画像を800x***にすると画質は悪くなります。"};
    QWidget* pictures[] = {form.Image2, form.Image3, form.Image4, form.Image5};
    QWidget* frames[] = {form.GroupBox1, form.GroupBox2, form.GroupBox3, form.GroupBox4};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        for (QWidget* control : {static_cast<QWidget*>(form.RadioGroup2->Item(i)), pictures[i], frames[i]}) {
            SCOPED_TRACE(control->objectName().toStdString());
            EXPECT_EQ(said(control, QAccessible::Name), QString::fromUtf16(names[i]));
            EXPECT_EQ(said(control, QAccessible::Description), QString::fromUtf16(descriptions[i]));
        }
    }
    EXPECT_EQ(said(&form, QAccessible::Name), QStringLiteral("TolvaneVer1.00"));
    EXPECT_EQ(said(form.SelectFolder, QAccessible::Name), QStringLiteral("フォルダの選択"));

    // The bar: its name, and its value as it shows it.
    EXPECT_EQ(said(form.ProgressBar1, QAccessible::Name), QStringLiteral("進み具合"));
    MakePhotos(2);
    ChooseTestFolder();
    QString value;
    form.SetRunFunction([&](const QString& folder, const PhotoList& photos, int longSide, RunObserver& observer,
                            const RunOptions& options) {
        TurnWatcher watcher(observer, form, [&](std::size_t index) {
            if (index == 1)
                value = said(form.ProgressBar1, QAccessible::Description);
        });
        return RunResize(folder, photos, longSide, watcher, options);
    });
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(value, QStringLiteral("1 / 2"));
}

// On a desktop at scale 2 the layout stays in logical pixels and Qt scales it; the
// pictures are picked anew from their large originals at the screen's pixels, sharper
// than each pixel drawn twice.
using ScaleTest = WindowTest;

TEST_F(ScaleTest, AScaledDesktopScalesTheWindowAndDrawsItsPicturesSharp)
{
    if (form.devicePixelRatioF() != 2)
        GTEST_SKIP() << "run at scale 2 by window.scale2";
    EXPECT_EQ(form.size(), QSize(384, 231));
    EXPECT_EQ(form.grab().size(), QSize(768, 462));
    for (const ui::Picture* picture : {form.Image2, form.Image3, form.Image4, form.Image5}) {
        SCOPED_TRACE(picture->objectName().toStdString());
        EXPECT_EQ(picture->Shown().size(), picture->size() * 2);
        const QImage doubled = picture->Shown()
                                   .scaled(picture->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                   .scaled(picture->size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        EXPECT_TRUE(picture->Shown().convertToFormat(QImage::Format_RGB32) !=
                    doubled.convertToFormat(QImage::Format_RGB32));
    }
}

} // namespace
} // namespace tolvane::test
