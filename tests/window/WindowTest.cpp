/*
 * Implements the helpers that the window tests share: captured error texts, photo-file helpers, a
 * folder dialog scripted from a queue, snapshots of the window's visible state and the expected
 * rows of its state table. The order of calls is fixed: main registers WindowEnvironment, whose
 * SetUp creates the application and routes its error shower into the capture lists. Each fixture
 * then clears those lists, gives the form the scripted dialog, and runs FormCreate and show. Tests
 * queue dialog answers that the form's dialog consumes, and the destructor fails the test if any
 * answer is left unused.
 */
#include "WindowTest.h"

#include "TolvaneApplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>

#include <chrono>
#include <thread>

namespace tolvane::test {

std::vector<QString>& ShownErrors()
{
    // A function-local static: one list for the whole process, made on first use; each fixture
    // clears it so a test sees only its own errors.
    static std::vector<QString> shown;
    return shown;
}

std::vector<QString>& ShownDetails()
{
    static std::vector<QString> shown;
    return shown;
}

// Stands for a run at a photo that takes long: it holds at the first photo until cancelled.
RunResult HoldUntilCancelled(const QString&, const PhotoList&, int, RunObserver& observer, const RunOptions& options)
{
    // Reports turn 0 so the window shows a run at its first photo, then polls the cancel flag
    // every millisecond; options.cancel must be non-null.
    observer.PhotoTurn(0);
    while (!options.cancel->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    RunResult result;
    // Only `cancelled` is set; every other field keeps its default.
    result.cancelled = true;
    return result;
}

void WriteJpeg(const QString& path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    // A diagonal gradient from dark blue at the top left to yellow at the bottom right fills the
    // image.
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    // Painting is ended before save so that the painter no longer holds the image.
    painter.end();
    // A failed ASSERT here returns only from this helper, not from the calling test, which goes on
    // running.
    ASSERT_TRUE(image.save(path, "JPEG")) << path.toStdString();
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    // A short write fails the test as well as a failed open.
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, so comparisons fail instead of throwing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QSize ImageSize(const QString& path)
{
    // Reads the size without decoding the pixels; a file that cannot be read gives an invalid
    // QSize.
    return QImageReader(path).size();
}

// Records the offered file name, then takes the oldest queued answer: a path confirms the dialog,
// nullopt cancels it. An empty queue records a test failure and cancels.
std::optional<QString> ScriptedDialog::Ask(QWidget*, const QString& fileName)
{
    offered.push_back(fileName);
    if (answers.empty()) {
        ADD_FAILURE() << "the dialog ran once more than the test expected";
        return std::nullopt;
    }
    const bool confirmed = answers.front().has_value();
    const QString path = confirmed ? *answers.front() : QString();
    answers.pop_front();
    if (!confirmed)
        return std::nullopt;
    return path;
}

// GoogleTest picks this overload up to print each field of a WindowState in failure messages.
void PrintTo(const WindowState& s, std::ostream* out)
{
    const auto shown = [](bool visible) { return visible ? "shown" : "hidden"; };
    *out << "\n  Label1 " << shown(s.label1) << " \"" << s.label1Text.toStdString() << "\""
         << "\n  SelectFolder " << shown(s.selectFolder) << ", Button3 " << shown(s.button3) << "\n  GroupBox10 \""
         << s.groupBox10Caption.toStdString() << "\""
         << "\n  Label2 " << shown(s.label2) << " \"" << s.label2Text.toStdString() << "\""
         << "\n  Label5 " << shown(s.label5) << " \"" << s.label5Text.toStdString() << "\""
         << "\n  ProgressBar1 " << shown(s.progressBar) << "\n  hint \"" << s.hint.toStdString() << "\"";
}

WindowState StateOf(const ui::TForm1& form)
{
    // Visibility is judged relative to the form, so it reflects the form's own show and hide calls
    // on each control.
    const auto shown = [&](const QWidget* control) { return control->isVisibleTo(&form); };
    WindowState state;
    state.label1 = shown(form.Label1);
    state.label1Text = form.Label1->text();
    state.selectFolder = shown(form.SelectFolder);
    state.button3 = shown(form.Button3);
    state.groupBox10Caption = form.GroupBox10->title();
    state.label2 = shown(form.Label2);
    state.label2Text = form.Label2->text();
    state.label5 = shown(form.Label5);
    // The text is recorded only while the label is shown, so stale hidden text does not make two
    // states differ.
    state.label5Text = state.label5 ? form.Label5->text() : QString();
    state.progressBar = shown(form.ProgressBar1);
    state.hint = form.Hint();
    return state;
}

namespace {
const QString kPrompt = QStringLiteral("　写真のあるフォルダを指定してください");
const QString kPromptWithArrow = QStringLiteral("　写真のあるフォルダを指定してください→");
const QString kFirstStepHint = QStringLiteral("まずフォルダの選択ボタンをクリックしてください。");
const QString kSecondStepHint =
    QStringLiteral("サイズを指定して、サイズ変更上書き保存のボタンをクリックしてください。");
const QString kFinished = QStringLiteral("サイズ変更が終了しました。");

// Label2 shows a folder with the system's separators.
QString Shown(const QString& folder)
{
    return QDir::toNativeSeparators(folder);
}
} // namespace

WindowState StartState(const QString& folder)
{
    // Positional values follow WindowState's member order: label1, label1Text, selectFolder,
    // button3, groupBox10Caption, label2, label2Text, label5, label5Text, progressBar, hint. At
    // start only Label1 and SelectFolder are shown.
    return {true, kPrompt, true, false, {}, false, Shown(folder), false, {}, false, kFirstStepHint};
}

WindowState FolderChosenState(const QString& folder, const QString& label1Text)
{
    // Label1 is hidden but keeps the given text, both buttons are shown, the group is captioned
    // and Label2 shows the folder.
    return {false, label1Text, true,  true,           QStringLiteral("選んだフォルダ"), true, Shown(folder),
            false, {},         false, kSecondStepHint};
}

WindowState FinishedState(const QString& folder)
{
    // Differs from FailedState only in Label5, which is shown here with the finished text.
    return {true, kPromptWithArrow, true, false, {}, true, Shown(folder), true, kFinished, false, kFirstStepHint};
}

WindowState FailedState(const QString& folder)
{
    return {true, kPromptWithArrow, true, false, {}, true, Shown(folder), false, {}, false, kFirstStepHint};
}

WindowState RunningState(const QString& folder, const QString& label1Text)
{
    // SelectFolder is hidden and Button3 and the bar are shown while the hint stays the first-step
    // text.
    return {true, label1Text, false, true, {}, true, Shown(folder), false, {}, true, kFirstStepHint};
}

WindowTest::WindowTest()
{
    ShownErrors().clear();
    ShownDetails().clear();
    // The raw pointer is taken before ownership moves into the form, so `dialog` stays valid for
    // as long as the form lives.
    auto scripted = std::make_unique<ScriptedDialog>();
    dialog = scripted.get();
    form.OpenDialog1 = std::move(scripted);
    // FormCreate runs after the dialog is in place, in case it uses the dialog.
    form.FormCreate();
    form.show();
}

WindowTest::~WindowTest()
{
    // Answers left in the queue mean the dialog ran fewer times than scripted.
    EXPECT_TRUE(dialog->answers.empty()) << "the dialog ran fewer times than the test expected";
}

void WindowTest::ChooseTestFolder()
{
    // The answer is a file path inside the test folder; the window is expected to take its folder,
    // with the trailing '/', as Folder().
    dialog->answers.push_back(PhotoPath(QStringLiteral("any.jpg")));
    form.SelectFolderClick();
    ASSERT_EQ(form.Folder(), Folder());
}

bool WindowTest::RunToEnd()
{
    // The spy is created before the click, so a runEnded emitted during Button3Click itself is
    // caught and no wait follows.
    QSignalSpy ended(&form, &ui::TForm1::runEnded);
    form.Button3Click();
    // wait runs the event loop for up to 60 000 ms and returns false if the signal never came.
    if (ended.isEmpty() && !ended.wait(60'000))
        return false;
    QCoreApplication::sendPostedEvents(); // the failure, on its way to the error box
    // True only if the window no longer reports a run in progress.
    return !form.IsRunning();
}

} // namespace tolvane::test

namespace {

// The application the tests run in: the program's own, with the error box captured.
class WindowEnvironment : public ::testing::Environment {
public:
    // UseDevicePixels is skipped when QT_SCALE_FACTOR is set, so a given scale factor is kept as
    // it stands.
    void SetUp() override
    {
        // window.scale2 runs the scaling tests on a desktop at scale 2.
        if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
            tolvane::app::UseDevicePixels();
        // argc_ and argv_ are members because Qt's application keeps references to them for its
        // whole life.
        app_ = std::make_unique<tolvane::app::TolvaneApplication>(argc_, argv_);
        // Captures each error and its detail instead of showing a box, so tests can check what
        // would have appeared.
        app_->SetErrorShower([](const QString& text, const QString& detail) {
            tolvane::test::ShownErrors().push_back(text);
            tolvane::test::ShownDetails().push_back(detail);
        });
    }
    // Destroys the application once, after the last test.
    void TearDown() override { app_.reset(); }

private:
    // The name, 20 characters plus its terminator, fits the 24-byte buffer.
    char name_[24] = "tolvane_window_tests";
    char* argv_[2] = {name_, nullptr};
    int argc_ = 1;
    std::unique_ptr<tolvane::app::TolvaneApplication> app_;
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Made only when tests run, not when they are listed.
    ::testing::AddGlobalTestEnvironment(new WindowEnvironment);
    return RUN_ALL_TESTS();
}
