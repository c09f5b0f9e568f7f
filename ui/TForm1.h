// Form1: the program's one window, its controls and its handlers. It only displays: the
// photos are listed by the engine and rewritten by a ResizeJob, whose progress and end
// the window shows as its states.
#pragma once

#include "Controls.h"
#include "OpenDialog.h"
#include "ResizeJob.h"

#include "Errors.h"
#include "PhotoList.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMessageBox;
class QPushButton;
class QWindow;

namespace tolvane::ui {

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Handlers. None catches a failure: the application shows it.
    void FormCreate();
    void FormClose();
    void SelectFolderClick();
    void GroupBox1Click();
    void GroupBox2Click();
    void GroupBox3Click();
    void GroupBox4Click();
    void GroupBox9Click();
    void Image2Click();
    void Image3Click();
    void Image4Click();
    void Image5Click();
    // Makes the start-of-run changes and starts the run; the rest follows when it ends.
    void Button3Click();

    // PhotoFolder becomes the folder of path, PhotoList its JPEG files.
    void ListPhotos(const QString& path);

    const QString& Folder() const { return PhotoFolder; }
    const tolvane::PhotoList& Photos() const { return PhotoList; }

    // The window's own hint: the tooltip of every place without one of its own.
    QString Hint() const;
    void SetHint(QStringView hint);

    // From Button3Click until the window has shown the run's end.
    bool IsRunning() const { return job_.IsRunning(); }

    // Stops a run without asking, then closes: how the window ends on a termination signal.
    void StopAndClose();

    // The controls, named as in the layout; Qt's parent tree owns them.
    QLabel* Label1 = nullptr;
    QLabel* Label5 = nullptr;
    Picture* Image1 = nullptr;
    Frame* GroupBox9 = nullptr;
    QPushButton* SelectFolder = nullptr;
    QPushButton* Button3 = nullptr;
    Frame* GroupBox10 = nullptr;
    QLabel* Label2 = nullptr;
    RadioGroup* RadioGroup2 = nullptr;
    Frame* GroupBox1 = nullptr;
    Frame* GroupBox5 = nullptr;
    Picture* Image2 = nullptr;
    Frame* GroupBox2 = nullptr;
    Frame* GroupBox6 = nullptr;
    Picture* Image3 = nullptr;
    Frame* GroupBox3 = nullptr;
    Frame* GroupBox7 = nullptr;
    Picture* Image4 = nullptr;
    Frame* GroupBox4 = nullptr;
    Frame* GroupBox8 = nullptr;
    Picture* Image5 = nullptr;
    ProgressBar* ProgressBar1 = nullptr;
    std::unique_ptr<OpenDialog> OpenDialog1;

    // The folder-chosen state for an existing photo or folder, as if that photo (or a name
    // in that folder) had been confirmed in the dialog: how a file manager or a drop
    // chooses the folder.
    void ChoosePath(const QString& path);

    // What runs the photos; the engine's run unless replaced.
    using RunFunction = ResizeJob::RunFunction;
    void SetRunFunction(RunFunction run) { job_.SetRunFunction(std::move(run)); }

    // Asks whether a run is to be stopped when the window is closed during it; true: stop.
    // A question box unless replaced.
    using StopAsker = std::function<bool(QWidget* owner)>;
    void SetStopAsker(StopAsker asker) { askStop_ = std::move(asker); }

signals:
    // The window shows the end of a run: its final state, its failure posted to the error box.
    void runEnded();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // A dropped photo or folder chooses the folder, as ChoosePath does; refused during a run.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildControls();
    void ShowFolderChosen();
    void ShowPhotoTurn();
    void PrepareBar(std::size_t count);
    void AfterFileChanges(bool finished);
    void EndRun(const RunResult& result);
    void TakeInput(bool take);

    QString PhotoFolder;
    tolvane::PhotoList PhotoList;
    std::optional<Failure> ListingFailure; // why PhotoList may be short: the folder could not be read

    ResizeJob job_;
    StopAsker askStop_;
    bool closeAfterRun_ = false;
    QPointer<QWindow> blockedWindow_;
};

// The question asked when the window is closed during a run: はい stops the run.
std::unique_ptr<QMessageBox> MakeStopQuestion(QWidget* owner);
bool AskToStopRun(QWidget* owner);

} // namespace tolvane::ui
