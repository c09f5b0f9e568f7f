// Choosing the folder from outside the dialog: the paths the program is started with
// (a file manager's "Open with") and photos or folders dropped onto the window.

#include "WindowTest.h"

#include "Errors.h"
#include "OpenWith.h"
#include "TolvaneApplication.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <memory>

namespace tolvane::test {
namespace {

const QString kPrompt = QStringLiteral("　写真のあるフォルダを指定してください");

QString NoSuchFileText(const QString& path)
{
#ifdef _WIN32
    const QString reason = SystemErrorText(kNoSuchFileError); // in the language of the Windows it runs on
#else
    const QString reason = QStringLiteral("そのようなファイルやディレクトリはありません");
#endif
    return QStringLiteral("ファイル \"%1\". %2 は開けません.").arg(QDir::toNativeSeparators(path), reason);
}

// "/" as the window takes it: the root, on Windows of a drive the system picks.
QString Root()
{
    return QFileInfo(QStringLiteral("/")).absoluteFilePath();
}

// The window's folder and list, read in one place.
const QString& FolderOf(const ui::TForm1& window)
{
    return window.Folder();
}

const PhotoList& PhotosOf(const ui::TForm1& window)
{
    return window.Photos();
}

QStringList Names(const PhotoList& photos)
{
    QStringList names;
    for (const PhotoEntry& photo : photos)
        names << photo.name;
    return names;
}

app::TolvaneApplication& App()
{
    auto* app = qobject_cast<app::TolvaneApplication*>(QCoreApplication::instance());
    EXPECT_NE(app, nullptr);
    return *app;
}

// Restores the working folder when the test leaves.
class WorkingFolder {
public:
    explicit WorkingFolder(const QString& folder) : previous_(QDir::currentPath()) { QDir::setCurrent(folder); }
    ~WorkingFolder() { QDir::setCurrent(previous_); }

private:
    QString previous_;
};

// A test folder with photos a.jpg and B.JPG, a folder "sub" holding c.jpg and a text
// file, and a window that must never start a run by itself.
class ChoiceTest : public WindowTest {
protected:
    ChoiceTest()
    {
        WriteJpeg(PhotoPath(QStringLiteral("a.jpg")), 40, 30);
        WriteJpeg(PhotoPath(QStringLiteral("B.JPG")), 40, 30);
        QDir(Folder()).mkdir(QStringLiteral("sub"));
        WriteJpeg(SubFolder() + QStringLiteral("c.jpg"), 40, 30);
        WriteFile(SubFolder() + QStringLiteral("notes.txt"), "text");
        NeverRun(form);
    }

    QString SubFolder() const { return Folder() + QStringLiteral("sub/"); }

    static void NeverRun(ui::TForm1& window)
    {
        window.SetRunFunction([](const QString&, const PhotoList&, int, RunObserver&, const RunOptions&) {
            ADD_FAILURE() << "a run started without the button";
            return RunResult{};
        });
    }

    // A new window started as the program starts it with these paths: created, shown,
    // then the paths opened under the application's catch-all.
    std::unique_ptr<ui::TForm1> StartedWith(const QStringList& paths)
    {
        auto window = std::make_unique<ui::TForm1>();
        window->OpenDialog1 = std::make_unique<ScriptedDialog>();
        NeverRun(*window);
        App().Guarded([&] { window->FormCreate(); });
        window->show();
        App().Guarded([&] { app::OpenWith(*window, paths); });
        return window;
    }
};

using OpenWithTest = ChoiceTest;

TEST_F(OpenWithTest, AnExistingPhotoOrFolderStartsWithThatFolderChosen)
{
    struct Case {
        const char* what;
        QString path;
        QString folder;
        QStringList names;
    };
    const QStringList ab = {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")};
    const Case cases[] = {
        {"a photo", PhotoPath(QStringLiteral("B.JPG")), Folder(), ab},
        {"a folder", dir.path(), Folder(), ab},
        {"a folder ending in its delimiter", SubFolder(), SubFolder(), {QStringLiteral("c.jpg")}},
        {"a folder named by a relative path", QStringLiteral("sub"), SubFolder(), {QStringLiteral("c.jpg")}},
        {"a file that is not a photo",
         SubFolder() + QStringLiteral("notes.txt"),
         SubFolder(),
         {QStringLiteral("c.jpg")}},
        {"the root folder", QStringLiteral("/"), Root(), {}},
    };
    const WorkingFolder inTestFolder(Folder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShownErrors().clear();
        const auto window = StartedWith({c.path});
        EXPECT_EQ(FolderOf(*window), c.folder);
        if (c.folder != Root()) { // whatever the machine keeps there
            EXPECT_EQ(Names(PhotosOf(*window)), c.names);
        }
        EXPECT_EQ(StateOf(*window), FolderChosenState(c.folder, kPrompt));
        EXPECT_TRUE(ShownErrors().empty());
    }
}

TEST_F(OpenWithTest, AMissingPathOrTwoPathsStartNormallyAndShowTheFileOpenFailure)
{
    const QString ownFolder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    const QString a = PhotoPath(QStringLiteral("a.jpg"));
    const QString b = PhotoPath(QStringLiteral("B.JPG"));
    struct Case {
        const char* what;
        QStringList paths;
        QString shown; // empty: no error box
    };
    const Case cases[] = {
        {"no path", {}, {}},
        {"a missing photo", {PhotoPath(QStringLiteral("gone.jpg"))}, NoSuchFileText(PhotoPath("gone.jpg"))},
        {"a missing folder", {Folder() + QStringLiteral("gone/")}, NoSuchFileText(Folder() + QStringLiteral("gone/"))},
        {"a missing relative path", {QStringLiteral("gone.jpg")}, NoSuchFileText(PhotoPath("gone.jpg"))},
        {"an empty path", {QString()}, NoSuchFileText(QString())},
        {"two existing photos", {a, b}, NoSuchFileText(a + QLatin1Char(' ') + b)},
    };
    const WorkingFolder inTestFolder(Folder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShownErrors().clear();
        const auto window = StartedWith(c.paths);
        EXPECT_EQ(StateOf(*window), StartState(ownFolder));
        EXPECT_EQ(FolderOf(*window), ownFolder);
        const std::vector<QString> shown = c.shown.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.shown};
        EXPECT_EQ(ShownErrors(), shown);
    }
}

TEST_F(OpenWithTest, TheChosenFolderIsWhatTheButtonRunsAndWhereTheDialogOpens)
{
    const QString photo = SubFolder() + QStringLiteral("c.jpg");
    const auto window = StartedWith({photo});
    window->SetRunFunction(
        [](const QString& folder, const PhotoList& photos, int longSide, RunObserver& observer,
           const RunOptions& options) { return RunResize(folder, photos, longSide, observer, options); });
    window->Button3Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return StateOf(*window) == FinishedState(SubFolder()); }, 60'000));
    EXPECT_EQ(ImageSize(photo), QSize(320, 240));
    EXPECT_EQ(ImageSize(PhotoPath(QStringLiteral("a.jpg"))), QSize(40, 30));

    auto* scripted = static_cast<ScriptedDialog*>(window->OpenDialog1.get());
    scripted->answers.push_back(std::nullopt);
    window->SelectFolderClick();
    EXPECT_EQ(scripted->offered, QStringList{photo});
}

// Drags items over the window's surface as the window system does, and drops them there
// when the window takes them. True when the drop was taken.
bool DragAndDrop(ui::TForm1& form, const QList<QUrl>& items)
{
    QMimeData data;
    data.setUrls(items);
    QWindow* window = form.windowHandle();
    const QPoint over(30, 60); // over GroupBox10, whose parent takes drops
    QDragEnterEvent enter(over, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(window, &enter);
    if (!enter.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(window, &leave);
        return false;
    }
    QDropEvent drop(QPointF(over), enter.dropAction(), &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(window, &drop);
    QCoreApplication::sendPostedEvents();
    return drop.isAccepted();
}

QUrl Item(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

using DropTest = ChoiceTest;

TEST_F(DropTest, APhotoOrAFolderDroppedChoosesTheFolderOfTheFirstItem)
{
    struct Case {
        const char* what;
        QList<QUrl> items;
        QString folder;
    };
    const Case cases[] = {
        {"a photo", {Item(PhotoPath(QStringLiteral("a.jpg")))}, Folder()},
        {"a folder", {Item(SubFolder().chopped(1))}, SubFolder()},
        {"a folder, then a photo elsewhere",
         {Item(SubFolder()), Item(PhotoPath(QStringLiteral("a.jpg")))},
         SubFolder()},
        {"two photos",
         {Item(SubFolder() + QStringLiteral("c.jpg")), Item(PhotoPath(QStringLiteral("a.jpg")))},
         SubFolder()},
        {"a web address, then a photo",
         {QUrl(QStringLiteral("https://tolvane.example/x.jpg")), Item(PhotoPath("a.jpg"))},
         Folder()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(form.acceptDrops());
        EXPECT_TRUE(DragAndDrop(form, c.items));
        EXPECT_EQ(FolderOf(form), c.folder);
        EXPECT_EQ(StateOf(form), FolderChosenState(c.folder, kPrompt));
    }
    EXPECT_TRUE(ShownErrors().empty());
}

// Anything else that is there is refused with a word why, not taken for its folder.
TEST_F(DropTest, AFileThatIsNoJpegIsRefusedAndSaidSo)
{
    std::vector<QString> told;
    form.SetTeller([&](QWidget*, const QString& text) { told.push_back(text); });
    const QString ownFolder = FolderOf(form);
    EXPECT_FALSE(DragAndDrop(form, {Item(SubFolder() + QStringLiteral("notes.txt"))}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !told.empty(); }, 5'000));
    EXPECT_EQ(told, std::vector<QString>{QStringLiteral("JPEG ファイルかフォルダをドロップしてください。")});
    EXPECT_EQ(StateOf(form), StartState(ownFolder));
}

TEST_F(DropTest, ItemsThatNameNoLocalFileAreRefused)
{
    const QString ownFolder = FolderOf(form);
    const QList<QUrl> refused[] = {
        {},
        {QUrl(QStringLiteral("https://tolvane.example/x.jpg"))},
        {Item(PhotoPath(QStringLiteral("gone.jpg")))},
    };
    for (const QList<QUrl>& items : refused) {
        EXPECT_FALSE(DragAndDrop(form, items));
        EXPECT_EQ(StateOf(form), StartState(ownFolder));
    }
}

TEST_F(DropTest, ADropDuringARunIsRefused)
{
    ChooseTestFolder();
    const auto dragEnterTaken = [this](const QList<QUrl>& items) {
        QMimeData data;
        data.setUrls(items);
        QDragEnterEvent enter(QPoint(30, 60), Qt::CopyAction, &data, Qt::LeftButton, {});
        static_cast<QObject&>(form).event(&enter); // the window's own answer, past any filter
        return enter.isAccepted();
    };
    bool offered = false;
    bool droppedDuringRun = true;
    bool enterTakenDuringRun = true;
    form.SetRunFunction([&](const QString&, const PhotoList&, int, RunObserver&, const RunOptions&) {
        // The run holds on until the window has been offered the drop.
        QMetaObject::invokeMethod(
            &form,
            [&] {
                droppedDuringRun = DragAndDrop(form, {Item(SubFolder())});
                enterTakenDuringRun = dragEnterTaken({Item(SubFolder())});
                offered = true;
            },
            Qt::BlockingQueuedConnection);
        return RunResult{};
    });
    form.Button3Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return offered; }, 60'000));
    EXPECT_FALSE(droppedDuringRun);
    EXPECT_FALSE(enterTakenDuringRun);
    EXPECT_EQ(FolderOf(form), Folder());

    // Once the window has shown the run's end, the same drop is taken.
    EXPECT_TRUE(QTest::qWaitFor([&] { return DragAndDrop(form, {Item(SubFolder())}); }, 60'000));
    EXPECT_EQ(FolderOf(form), SubFolder());
}

} // namespace
} // namespace tolvane::test
