// What the window tests share: the application, a window started as the program starts
// it, a scripted folder dialog, photos made at run time and the window's visible state.
#pragma once

#include "OpenDialog.h"
#include "TForm1.h"
#include "run/ResizeRun.h"

#include <QByteArray>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

// Readable failures for Qt's strings.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tolvane::test {

// The texts the error box would have shown since the test began, oldest first.
std::vector<QString>& ShownErrors();
// The detail below each of them, in the same order.
std::vector<QString>& ShownDetails();

// Stands for a run at a photo that takes long: it holds at the first photo until cancelled.
RunResult HoldUntilCancelled(const QString& folder, const PhotoList& photos, int longSide, RunObserver& observer,
                             const RunOptions& options);

void WriteJpeg(const QString& path, int width, int height);
void WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadBytes(const QString& path);
QSize ImageSize(const QString& path); // the size a JPEG file's header gives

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

// Answers the folder dialog from a script: a path confirms it, nothing cancels.
class ScriptedDialog : public ui::OpenDialog {
public:
    std::deque<std::optional<QString>> answers;
    QStringList offered; // the file name each run of the dialog started from

protected:
    std::optional<QString> Ask(QWidget* owner, const QString& fileName) override;
};

// What the window's states are told apart by.
struct WindowState {
    bool label1 = false;
    QString label1Text;
    bool selectFolder = false;
    bool button3 = false;
    QString groupBox10Caption;
    bool label2 = false;
    QString label2Text;
    bool label5 = false;
    QString label5Text; // only while shown
    bool progressBar = false;
    QString hint;
    friend bool operator==(const WindowState&, const WindowState&) = default;
};
void PrintTo(const WindowState& state, std::ostream* out);
WindowState StateOf(const ui::TForm1& form);

// The rows of the window's state table, for the folder shown.
WindowState StartState(const QString& folder);
WindowState FolderChosenState(const QString& folder, const QString& label1Text);
WindowState FinishedState(const QString& folder);
// After any failure, wherever it stopped the run: a way to choose another folder.
WindowState FailedState(const QString& folder);
// While a run lasts: the start-of-run changes, the bar shown.
WindowState RunningState(const QString& folder, const QString& label1Text);

// A window as the program starts it (created, FormCreate run, shown), with a folder of
// its own for photos.
class WindowTest : public ::testing::Test {
protected:
    WindowTest();
    ~WindowTest() override;

    QString Folder() const { return dir.path() + QLatin1Char('/'); }
    QString PhotoPath(const QString& name) const { return Folder() + name; }
    // Confirms a file of the test's folder in the dialog: the folder is listed.
    void ChooseTestFolder();
    // Clicks Button3 and returns once the window shows the run's end, its failure (if
    // any) delivered to the error box. False if the run did not end within a minute.
    [[nodiscard]] bool RunToEnd();

    QTemporaryDir dir;
    ui::TForm1 form;
    ScriptedDialog* dialog;
};

} // namespace tolvane::test
