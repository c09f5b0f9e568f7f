// The window's way into the gallery builder: its context menu, the settings dialog, and
// the build as a run of the window, with its end offered to the browser.

#include "WindowTest.h"

#include "GalleryDialog.h"
#include "Questions.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace tolvane::test {
namespace {

// Fixture for the gallery tests, built on WindowTest's form and folder helpers. It records every
// page the window asks to open, the text of each message box it answers, and how many errors were
// shown when each box came. Tests make photos before opening the dialog, because the menu entry
// stays disabled until a folder with photos is chosen.
class GalleryTest : public WindowTest {
protected:
    GalleryTest()
    {
        // The opener is replaced so that no browser starts. Each URL is only recorded, and true is
        // returned.
        form.SetPageOpener([this](const QUrl& page) {
            opened.push_back(page);
            return true;
        });
    }
    ~GalleryTest() override
    {
        // A test that returns early on a failed ASSERT can leave the menu or the dialog open, so
        // both are put away here before the base fixture's teardown.
        form.PopupMenu1->hide();
        if (form.GalleryDialog1)
            form.GalleryDialog1->reject();
    }

    // The photo folder lies one level down, so the gallery's default place beside it is
    // inside the test's own folder.
    QString Photos() const { return Folder() + QStringLiteral("photos/"); }
    // This is a sibling of the photo folder inside the test folder. If it already holds foreign
    // files, the dialog suggests "photos-gallery2" instead.
    QString Beside() const { return Folder() + QStringLiteral("photos-gallery"); }
    // For example, Name(0) is "a.jpg" and Name(3) is "d.jpg"; the names run through the letters
    // from 'a'.
    static QString Name(int i) { return QStringLiteral("%1.jpg").arg(QChar(u'a' + i)); }

    // ASSERTs in this helper return only from the helper, not from the calling test, so callers go
    // on even if the folder was not chosen.
    void MakePhotos(int count)
    {
        ASSERT_TRUE(QDir().mkpath(Photos()));
        for (int i = 0; i < count; ++i)
            WriteJpeg(Photos() + Name(i), 640, 480);
        // The folder chooser stub is answered with a file path inside the folder; "any.jpg" need
        // not exist. The window takes the folder of that path, as the next check shows, trailing
        // slash included.
        dialog->answers.push_back(Photos() + QStringLiteral("any.jpg"));
        form.SelectFolderClick();
        ASSERT_EQ(form.Folder(), Photos());
    }

    // The menu as a right click on the window opens it, and its entry chosen.
    ui::GalleryDialog* OpenDialog()
    {
        // The point (375, 100) hits no control, the same spot the menu test uses for "the bare
        // window". The helper returns null when the menu did not show or its entry is disabled, so
        // callers can ASSERT on the result.
        QTest::mouseClick(form.windowHandle(), Qt::RightButton, {}, QPoint(375, 100));
        if (!form.PopupMenu1->isVisible() || !form.MenuGallery->isEnabled())
            return nullptr;
        // QAction::trigger does not close the popup by itself, so the menu is hidden after the
        // entry has opened the dialog.
        form.MenuGallery->trigger();
        form.PopupMenu1->hide();
        return form.GalleryDialog1;
    }

    // The real Ok button is clicked, so the dialog's own checks of the output folder run as they
    // would for a user.
    static void ClickOk(ui::GalleryDialog* gallery)
    {
        QTest::mouseClick(gallery->Buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }

    // Answers the next message box with `answer`, noting its text.
    void AnswerNextBox(QMessageBox::StandardButton answer)
    {
        // A modal box runs its own event loop, so this timer, parented to the form, keeps firing
        // inside it every 10 ms. It answers the first QMessageBox it finds and then deletes
        // itself. If no box ever comes, it polls until the form is destroyed.
        auto* poll = new QTimer(&form);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            boxes.push_back(box->text());
            errorsBeforeBox.push_back(ShownErrors().size());
            box->button(answer)->click();
            poll->deleteLater();
        });
        poll->start(10);
    }

    // Confirms the dialog and returns once the window has shown the build's end.
    [[nodiscard]] bool BuildToEnd(ui::GalleryDialog* gallery)
    {
        // The spy exists before the click, so an end signalled during the click itself is not
        // missed. The isEmpty check covers a run that had already ended by the time the click
        // returned.
        QSignalSpy ended(&form, &ui::TForm1::runEnded);
        ClickOk(gallery);
        // The timeout is sixty seconds. A run that has not ended by then makes the helper return
        // false.
        if (ended.isEmpty() && !ended.wait(60'000))
            return false;
        // This flushes the events the window posted at the run's end, so IsRunning reflects the
        // finished state.
        QCoreApplication::sendPostedEvents();
        return !form.IsRunning();
    }

    std::vector<QUrl> opened;
    std::vector<QString> boxes;
    // There is one entry per answered box. A test can compare it with the errors shown to prove
    // that the errors came first.
    std::vector<std::size_t> errorsBeforeBox; // errors shown when each box came
};

// Seven ways to open the menu are tried in turn. Each must show the same two entries without
// changing the chosen size or the window's state.
TEST_F(GalleryTest, TheMenuOpensFromAnyPlaceOfTheWindowAndFromTheKeyboard)
{
    MakePhotos(1);
    struct Way {
        const char* what;
        std::function<void()> open;
        bool keyboard = false;
    };
    QWindow* window = form.windowHandle();
    const Way ways[] = {
        {"right click on the bare window", [&] { QTest::mouseClick(window, Qt::RightButton, {}, QPoint(375, 100)); },
         false},
        {"right click on Label2", [&] { QTest::mouseClick(window, Qt::RightButton, {}, QPoint(40, 58)); }, false},
        {"right click on Button3", [&] { QTest::mouseClick(window, Qt::RightButton, {}, QPoint(300, 20)); }, false},
        {"right click on a size item", [&] { QTest::mouseClick(window, Qt::RightButton, {}, QPoint(50, 110)); }, false},
        {"right click on Image5", [&] { QTest::mouseClick(window, Qt::RightButton, {}, QPoint(310, 170)); }, false},
        {"the menu key", [&] { QTest::keyClick(window, Qt::Key_Menu); }, true},
        {"Shift+F10", [&] { QTest::keyClick(window, Qt::Key_F10, Qt::ShiftModifier); }, true},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        // The size choice is read before each way, because a right click on a size item must not
        // select it.
        const int index = form.RadioGroup2->ItemIndex();
        way.open();
        ASSERT_TRUE(form.PopupMenu1->isVisible());
        EXPECT_EQ(form.PopupMenu1->actions(), (QList<QAction*>{form.MenuGallery, form.MenuUndo}));
        EXPECT_EQ(form.MenuGallery->text(), QStringLiteral("ギャラリーを作成…"));
        EXPECT_TRUE(form.MenuGallery->isEnabled());
        // Only the keyboard ways highlight the gallery entry; the mouse ways leave no entry
        // active.
        EXPECT_EQ(form.PopupMenu1->activeAction(), way.keyboard ? form.MenuGallery : nullptr);
        // Nothing else reacts to the click or the key.
        EXPECT_EQ(form.RadioGroup2->ItemIndex(), index);
        EXPECT_EQ(StateOf(form), FolderChosenState(Photos(), QStringLiteral("　写真のあるフォルダを指定してください")));
        // The menu is hidden after each way, so the visibility check of the next way cannot pass
        // on a menu left open by the previous one.
        form.PopupMenu1->hide();
    }

    // Enter on the keyboard-opened menu opens the dialog.
    QTest::keyClick(window, Qt::Key_Menu);
    // Return acts on the entry the keyboard highlighted, which is the gallery entry, so the dialog
    // opens.
    QTest::keyClick(form.PopupMenu1, Qt::Key_Return);
    ASSERT_TRUE(form.GalleryDialog1);
    EXPECT_TRUE(form.GalleryDialog1->isVisible());
}

TEST_F(GalleryTest, TheEntryIsOfferedOnlyForAChosenFolderWithPhotosAndNoRun)
{
    // The menu is opened directly with the second argument true. After that, the entry is expected
    // to be highlighted exactly when it is enabled, and its enabled state is returned.
    const auto offered = [&] {
        form.PopUpMenu(form.mapToGlobal(QPoint(375, 100)), true);
        const bool enabled = form.MenuGallery->isEnabled();
        EXPECT_EQ(form.PopupMenu1->activeAction(), enabled ? form.MenuGallery : nullptr);
        form.PopupMenu1->hide();
        return enabled;
    };
    EXPECT_FALSE(offered()) << "no folder chosen yet";

    // This folder exists but holds no photos, so choosing it must still leave the entry disabled.
    ASSERT_TRUE(QDir().mkpath(Photos()));
    dialog->answers.push_back(Photos() + QStringLiteral("any.jpg"));
    form.SelectFolderClick();
    EXPECT_FALSE(offered()) << "a folder without photos";

    // The same folder gets a photo; mkpath succeeds on the existing folder and MakePhotos chooses
    // it again.
    MakePhotos(1);
    EXPECT_TRUE(offered());

    // This run function keeps the run going for the checks below. It is ended by the close at the
    // end of this test.
    form.SetRunFunction(HoldUntilCancelled);
    QSignalSpy ended(&form, &ui::TForm1::runEnded);
    form.Button3Click();
    ASSERT_TRUE(form.IsRunning());
    EXPECT_FALSE(offered()) << "during a resize";
    QTest::mouseClick(form.windowHandle(), Qt::RightButton, {}, QPoint(375, 100));
    EXPECT_FALSE(form.PopupMenu1->isVisible()) << "the window takes no input during a run";
    // The action is triggered directly, bypassing the menu, to show that the window itself refuses
    // the dialog during a run.
    form.MenuGallery->trigger(); // however it is reached
    EXPECT_FALSE(form.GalleryDialog1);
    // The stop asker answers yes, so close stops the run. Waiting for its end keeps the run from
    // outliving the test.
    form.SetStopAsker([](QWidget*) { return true; });
    form.close();
    ASSERT_TRUE(ended.wait(10'000));
}

TEST_F(GalleryTest, TheDialogSuggestsAFolderBesideThePhotosAndTheUsualSizes)
{
    MakePhotos(2);
    // A folder of that name holding something else is passed over.
    ASSERT_TRUE(QDir().mkpath(Beside()));
    WriteFile(Beside() + QStringLiteral("/notes.txt"), "mine");
    ui::GalleryDialog* gallery = OpenDialog();
    ASSERT_TRUE(gallery);
    EXPECT_TRUE(gallery->isVisible());
    EXPECT_TRUE(gallery->isModal());
    EXPECT_EQ(gallery->windowTitle(), QStringLiteral("ギャラリーを作成"));
    EXPECT_EQ(gallery->OutputEdit->text(), QDir::toNativeSeparators(Beside() + QStringLiteral("2")));
    // The defaults are a 160 thumbnail, an 800 copy, a 5-second slideshow interval and name order.
    const ui::GallerySettings settings = gallery->Settings();
    EXPECT_EQ(settings.thumbSide, 160);
    EXPECT_EQ(settings.copySide, 800);
    EXPECT_EQ(settings.intervalSeconds, 5);
    EXPECT_EQ(settings.order, GalleryOrder::Name);
    EXPECT_EQ(gallery->ThumbSize->count(), 4);
    ASSERT_EQ(gallery->Order->count(), 2);
    EXPECT_EQ(gallery->Order->itemText(0), QStringLiteral("名前順"));
    EXPECT_EQ(gallery->Order->itemText(1), QStringLiteral("撮影日時順"));
    EXPECT_EQ(gallery->BrowseButton->text(), QStringLiteral("参照…"));
    EXPECT_FALSE(gallery->Problem->isVisible());

    // 参照… puts the chosen folder in the field; a cancelled chooser leaves it.
    std::vector<QString> starts;
    std::optional<QString> answer = Folder() + QStringLiteral("elsewhere/");
    // The chooser stub records the folder it was started in and returns answer; an empty optional
    // stands for a cancelled chooser.
    gallery->SetFolderChooser([&](QWidget*, const QString& start) {
        starts.push_back(start);
        return answer;
    });
    // The chosen path ends with '/', but the field shows it without the slash and with native
    // separators.
    const QString elsewhere = QDir::toNativeSeparators(Folder() + QStringLiteral("elsewhere"));
    QTest::mouseClick(gallery->BrowseButton, Qt::LeftButton);
    EXPECT_EQ(gallery->OutputEdit->text(), elsewhere);
    answer.reset();
    QTest::mouseClick(gallery->BrowseButton, Qt::LeftButton);
    EXPECT_EQ(gallery->OutputEdit->text(), elsewhere);
    // The second start is "elsewhere" without a slash, so the chooser starts from the field's
    // current text: first from the suggestion, then from the folder just chosen.
    EXPECT_EQ(starts, (std::vector<QString>{Beside() + QStringLiteral("2"), Folder() + QStringLiteral("elsewhere")}));

    // A suggestion needs a folder above the photos.
    EXPECT_EQ(ui::DefaultGalleryFolder(QStringLiteral("/")), QString());
}

TEST_F(GalleryTest, AnOutputFolderOverlappingThePhotosIsRefusedAndTheDialogStaysOpen)
{
    MakePhotos(1);
#ifdef _WIN32
    const bool links = false; // QFile::link makes a shell shortcut there, not a link the system follows
    const QString notAbsolute = QStringLiteral("出力先のフォルダは C:\\ や \\\\ で始まるフルパスで指定してください。");
#else
    const bool links = true;
    // A symbolic link beside the photos points at the photo folder, for the two cases that reach
    // it through the link.
    ASSERT_TRUE(QFile::link(QDir::cleanPath(Photos()), Folder() + QStringLiteral("link")));
    const QString notAbsolute = QStringLiteral("出力先のフォルダは / で始まるフルパスで指定してください。");
#endif
    struct Case {
        const char* what;
        QString output;
        QString message;
        bool throughLink = false;
    };
    const QString same = QStringLiteral("写真のフォルダには作成できません。別のフォルダを指定してください。");
    const QString inside =
        QStringLiteral("写真のフォルダの中には作成できません。写真のフォルダの外のフォルダを指定してください。");
    // Each case is refused inside the dialog. The complaint is shown, the dialog stays open, and
    // no run starts.
    const Case cases[] = {
        {"the photo folder", Photos(), same},
        {"the photo folder, spelt otherwise", Folder() + QStringLiteral("./photos/../photos"), same},
        {"a link to the photo folder", Folder() + QStringLiteral("link"), same, true},
        {"a new folder inside it", Photos() + QStringLiteral("web"), inside},
        {"a new folder inside it through the link", Folder() + QStringLiteral("link/web/deeper"), inside, true},
        {"the folder that holds it", Folder(),
         QStringLiteral("写真のフォルダを含むフォルダには作成できません。別のフォルダを指定してください。")},
        {"nothing", QStringLiteral("  "), QStringLiteral("出力先のフォルダを指定してください。")},
        {"a relative path", QStringLiteral("gallery"), notAbsolute},
    };
    ui::GalleryDialog* gallery = OpenDialog();
    ASSERT_TRUE(gallery);
    // The photo folder's listing, hidden entries included, is taken before the cases. It is
    // compared after them to show that no refused output left anything inside.
    const QStringList before = QDir(Photos()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const Case& c : cases) {
        // The link cases are skipped where no followable link could be made.
        if (c.throughLink && !links)
            continue;
        SCOPED_TRACE(c.what);
        gallery->OutputEdit->setText(c.output);
        ClickOk(gallery);
        EXPECT_TRUE(gallery->isVisible());
        EXPECT_TRUE(gallery->Problem->isVisible());
        EXPECT_EQ(gallery->Problem->text(), c.message);
        EXPECT_FALSE(form.IsRunning());
    }
    EXPECT_EQ(QDir(Photos()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);

    // Typing hides the complaint; a folder of its own is taken.
    QTest::keyClicks(gallery->OutputEdit, QStringLiteral("x"));
    EXPECT_FALSE(gallery->Problem->isVisible());
    // Beside does not exist yet, so the dialog accepts it. The offer to open the result is
    // answered with No.
    gallery->OutputEdit->setText(Beside());
    AnswerNextBox(QMessageBox::No);
    ASSERT_TRUE(BuildToEnd(gallery));
    EXPECT_FALSE(form.GalleryDialog1);
    EXPECT_TRUE(QFileInfo::exists(Beside() + QStringLiteral("/index.html")));
}

TEST_F(GalleryTest, ABuildRunsLikeAResizeAndOffersToOpenItsIndex)
{
    MakePhotos(3);
    std::vector<QByteArray> before;
    for (int i = 0; i < 3; ++i)
        before.push_back(ReadBytes(Photos() + Name(i)));
    std::vector<int> positions; // the bar as shown at each photo's turn
    std::vector<WindowState> during;
    // The build is wrapped so that at each photo's turn the bar position and the window's state
    // are recorded. The build itself is still done by BuildGallery.
    form.SetGalleryFunction(
        [&](const GallerySource& source, const QString& output, RunObserver& observer, const GalleryOptions& options) {
            TurnWatcher watcher(observer, form, [&](std::size_t) {
                positions.push_back(form.ProgressBar1->Position());
                during.push_back(StateOf(form));
            });
            return BuildGallery(source, output, watcher, options);
        });
    ui::GalleryDialog* gallery = OpenDialog();
    ASSERT_TRUE(gallery);
    gallery->ThumbSize->setCurrentIndex(1); // 320
    gallery->CopySize->setCurrentIndex(2);  // 512
    gallery->Interval->setValue(9);
    // Yes to the offer, so the index is expected among the opened pages.
    AnswerNextBox(QMessageBox::Yes);
    ASSERT_TRUE(BuildToEnd(gallery));

    EXPECT_TRUE(ShownErrors().empty());
    EXPECT_EQ(boxes, std::vector<QString>{QStringLiteral("ギャラリーを作成しました。ブラウザで開きますか？")});
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl::fromLocalFile(Beside() + QStringLiteral("/index.html"))});
    // The finished state of a resize, in words that do not claim the photos were resized.
    WindowState finished = FinishedState(Photos());
    finished.label5Text = QStringLiteral("ギャラリーの作成が終了しました。");
    EXPECT_EQ(StateOf(form), finished);
    // With three photos the bar's maximum is 2, and at the three turns it reads 1, 2, 2.
    EXPECT_EQ(form.ProgressBar1->Max(), 2);
    EXPECT_EQ(positions, (std::vector<int>{1, 2, 2}));
    // While it is built the window speaks of the gallery, and no arrow points at a folder
    // button that is hidden.
    WindowState building = RunningState(Photos(), QStringLiteral("　ギャラリーを作成しています…"));
    // All three turns show the same running state, with the gallery wording.
    EXPECT_EQ(during, (std::vector<WindowState>(3, building)));
    const QString index = QString::fromUtf8(ReadBytes(Beside() + QStringLiteral("/index.html")));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The originals must be byte-for-byte unchanged; the gallery only writes copies.
        EXPECT_EQ(ReadBytes(Photos() + Name(i)), before[static_cast<std::size_t>(i)]);
        EXPECT_TRUE(index.contains(Name(i)));
    }
    // The photos are 640×480. A long side of 320 gives 320×240 thumbnails, and 512 gives 512×384
    // copies, since height is side*3/4.
    for (const auto& [sub, side] : {std::pair{"/thumbs/", 320}, std::pair{"/photos/", 512}})
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ImageSize(Beside() + QLatin1String(sub) + Name(i)), QSize(side, side * 3 / 4)) << sub << i;
    // The interval of 9 chosen in the dialog must appear in the slideshow page.
    EXPECT_TRUE(ReadBytes(Beside() + QStringLiteral("/slideshow.html")).contains("value=\"9\""));

    // No: nothing is opened. The same folder again is a rebuild of our own gallery.
    ui::GalleryDialog* again = OpenDialog();
    ASSERT_TRUE(again);
    // The dialog now suggests the gallery's own folder, not a numbered one, and building into it
    // again is a rebuild that shows no error.
    EXPECT_EQ(again->OutputEdit->text(), QDir::toNativeSeparators(Beside()));
    AnswerNextBox(QMessageBox::No);
    ASSERT_TRUE(BuildToEnd(again));
    // No to the second offer, so the opened pages still hold only the first index, while a second
    // box was answered.
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(ShownErrors().empty());
}

TEST_F(GalleryTest, TheBarCountsThePhotosOfEveryAlbum)
{
    MakePhotos(2);
    // Two photos at the top and two copies in a subfolder give four turns. The bar's maximum is
    // then 3, one less than the count, as with three photos and a maximum of 2.
    ASSERT_TRUE(QDir().mkpath(Photos() + QStringLiteral("album")));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(QFile::copy(Photos() + Name(i), Photos() + QStringLiteral("album/") + Name(i)));
    std::size_t turns = 0;
    form.SetGalleryFunction(
        [&](const GallerySource& source, const QString& output, RunObserver& observer, const GalleryOptions& options) {
            TurnWatcher watcher(observer, form, [&](std::size_t) { ++turns; });
            return BuildGallery(source, output, watcher, options);
        });
    ui::GalleryDialog* gallery = OpenDialog();
    ASSERT_TRUE(gallery);
    AnswerNextBox(QMessageBox::No);
    ASSERT_TRUE(BuildToEnd(gallery));
    EXPECT_TRUE(ShownErrors().empty());
    EXPECT_EQ(form.ProgressBar1->Max(), 3);
    EXPECT_EQ(turns, 4u);
    EXPECT_TRUE(QFileInfo::exists(Beside() + QStringLiteral("/album/index.html")));
}

TEST_F(GalleryTest, PhotosLeftOutAreListedInOneBoxBeforeTheGalleryIsOffered)
{
    MakePhotos(4);
    // b.jpg gets text content and d.jpg becomes empty. Both are left out of the gallery while
    // a.jpg and c.jpg go in.
    WriteFile(Photos() + Name(1), "not a photo");
    WriteFile(Photos() + Name(3), "");
    ui::GalleryDialog* gallery = OpenDialog();
    ASSERT_TRUE(gallery);
    AnswerNextBox(QMessageBox::No);
    ASSERT_TRUE(BuildToEnd(gallery));

    // Both failures come in a single error whose text has a heading line and one line per photo.
    ASSERT_EQ(ShownErrors().size(), 1u);
    const QStringList lines = ShownErrors()[0].split(u'\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("次の写真は読み込めないため、ギャラリーに入れませんでした。"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("b.jpg: JPEG エラー #"))) << lines[1].toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("d.jpg: ゼロによる除算."));
    EXPECT_EQ(boxes, std::vector<QString>{QStringLiteral("ギャラリーを作成しました。ブラウザで開きますか？")});
    // One error had been shown when the offer box came, so the list of left-out photos precedes
    // the offer.
    EXPECT_EQ(errorsBeforeBox, std::vector<std::size_t>{1}) << "the photos left out are told first";
    WindowState finished = FinishedState(Photos());
    finished.label5Text = QStringLiteral("ギャラリーの作成が終了しました。");
    EXPECT_EQ(StateOf(form), finished);
    const QString index = QString::fromUtf8(ReadBytes(Beside() + QStringLiteral("/index.html")));
    EXPECT_TRUE(index.contains(Name(0)) && index.contains(Name(2)));
    EXPECT_FALSE(index.contains(Name(1)) || index.contains(Name(3)));
}

TEST_F(GalleryTest, AForeignFolderIsReportedAsARunFailureAndNothingIsOffered)
{
    MakePhotos(2);
    const QString foreign = Folder() + QStringLiteral("mine");
    ASSERT_TRUE(QDir().mkpath(foreign));
    WriteFile(foreign + QStringLiteral("/letter.txt"), "keep me");
    const WindowState before = StateOf(form);
    ui::GalleryDialog* gallery = OpenDialog();
    ASSERT_TRUE(gallery);
    // A non-empty folder that is not a gallery is accepted by the dialog's checks, but the build
    // refuses it as a run failure. No box answer is armed, because no offer is expected.
    gallery->OutputEdit->setText(foreign);
    ASSERT_TRUE(BuildToEnd(gallery));
    EXPECT_EQ(ShownErrors(),
              std::vector<QString>{QStringLiteral("ファイル \"%1\". 空ではなく、ギャラリーのフォルダーでもありません "
                                                  "を作成できません.")
                                       .arg(QDir::toNativeSeparators(foreign))});
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(opened.empty());
    // The foreign folder still holds only its own file.
    EXPECT_EQ(QDir(foreign).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("letter.txt")});
    // The photos are as they were, and so is the window: the same folder is ready to run.
    EXPECT_EQ(StateOf(form), before);
    EXPECT_EQ(ShownDetails(), std::vector<QString>{QStringLiteral("写真はそのままです。")});
}

TEST_F(GalleryTest, ClosingDuringABuildAsksAboutTheGalleryAndStopsIt)
{
    MakePhotos(6);
    form.SetGalleryFunction([this](const GallerySource& source, const QString& output, RunObserver& observer,
                                   const GalleryOptions& options) {
        // At the second photo's turn the window is closed from inside the build. The close returns
        // false, because the window stays until the stopped run has ended.
        TurnWatcher closer(observer, form, [this](std::size_t index) {
            if (index == 1) {
                EXPECT_FALSE(form.close());
            }
        });
        return BuildGallery(source, output, closer, options);
    });
    int asked = 0;
    form.SetStopAsker([&](QWidget*) {
        ++asked;
        return true;
    });
    ui::GalleryDialog* gallery = OpenDialog();
    ASSERT_TRUE(gallery);
    ASSERT_TRUE(BuildToEnd(gallery));
    // The stop question was asked once. After the run ended, the window is no longer visible.
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(boxes.empty()); // nothing offered to a closing window
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(ShownErrors().empty());
    // All six photos are still in the folder.
    EXPECT_EQ(QDir(Photos()).entryList(QDir::Files | QDir::Hidden).size(), 6u);
    EXPECT_FALSE(QFileInfo::exists(Beside() + QStringLiteral("/index.html"))); // a first build that stopped

    // The question itself speaks of the gallery, not of resized photos.
    const std::unique_ptr<QMessageBox> question = ui::MakeStopQuestion(nullptr, ui::RunKind::Gallery);
    EXPECT_EQ(question->text(), QStringLiteral("ギャラリーの作成を中止しますか？"));
    EXPECT_EQ(question->defaultButton(), question->button(QMessageBox::No));
}

} // namespace
} // namespace tolvane::test
