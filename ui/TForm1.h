// Form1: the program's one window, its controls and its handlers. It only displays: the
// photos are listed by the engine and rewritten, or made into a gallery, by a RunJob,
// whose progress and end the window shows as its states.
#pragma once

#include "Controls.h"
#include "GalleryDialog.h"
#include "GalleryFlow.h"
#include "InputBlocker.h"
#include "OpenDialog.h"
#include "RunJob.h"
#include "UndoFlow.h"

#include "Errors.h"
#include "files/PhotoList.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QPushButton;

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
    // Asks for the gallery's settings and, once they are confirmed, builds it as a run.
    void MenuGalleryClick();
    // Puts back the originals of the folder's last run and lists the folder again.
    void MenuUndoClick();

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
    // After a resize, the summary of what it wrote, in the line the bar occupied.
    QLabel* Label6 = nullptr;
    std::unique_ptr<OpenDialog> OpenDialog1;
    // The context menu and its one entry; the dialog while it is open.
    QMenu* PopupMenu1 = nullptr;
    QAction* MenuGallery = nullptr;
    QAction* MenuUndo = nullptr;
    QPointer<GalleryDialog> GalleryDialog1;

    // Opens the context menu at a point of the screen; one opened from the keyboard has
    // its entry selected.
    void PopUpMenu(const QPoint& globalPos, bool fromKeyboard);

    // The folder-chosen state for an existing photo or folder, as if that photo (or a name
    // in that folder) had been confirmed in the dialog: how a file manager or a drop
    // chooses the folder.
    void ChoosePath(const QString& path);

    // What runs the photos; the engine's run unless replaced.
    using RunFunction = RunJob::RunFunction;
    void SetRunFunction(RunFunction run) { job_.SetRunFunction(std::move(run)); }
    using GalleryFunction = RunJob::GalleryFunction;
    void SetGalleryFunction(GalleryFunction build) { job_.SetGalleryFunction(std::move(build)); }

    // The trash as the window asks it: the engine's unless replaced.
    void SetTrashAccess(TrashAccess access) { trash_ = std::move(access); }

    // Shows a built gallery's first page in the user's browser. The desktop's opener
    // unless replaced.
    void SetPageOpener(PageOpener opener) { openPage_ = std::move(opener); }

    // Asks whether a run is to be stopped when the window is closed during it; true: stop.
    // A question box unless replaced. The run writes nothing while it asks.
    using StopAsker = std::function<bool(QWidget* owner)>;
    void SetStopAsker(StopAsker asker) { askStop_ = std::move(asker); }

    // Tells the user something that is no failure (a drop refused, a stop that came too
    // late). An information box unless replaced.
    using Teller = std::function<void(QWidget* owner, const QString& text)>;
    void SetTeller(Teller teller) { tell_ = std::move(teller); }

signals:
    // The window shows the end of a run: its final state, its failure posted to the error box.
    void runEnded();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    // A dropped photo or folder chooses the folder, as ChoosePath does; refused during a run.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildControls();
    void BuildMenu();
    bool CanBuildGallery() const;
    // count: the photos the run goes through, for the bar.
    void StartRun(RunKind kind, std::size_t count, const std::function<void()>& start);
    void StartGallery(const GallerySettings& settings);
    void ShowFolderChosen();
    void ShowPhotoFolder();
    void ShowPhotoTurn();
    void ShowPhotoWritten();
    void PrepareBar(std::size_t count);
    void AfterFileChanges(bool finished);
    void ShowWayForward(const RunResult& result);
    void ShowSummary(const RunResult& result);
    void EndRun(const RunResult& result, const std::vector<Failure>& skipped = {});

    // What the window shows, to be put back after a gallery build that did not go through.
    struct Look {
        QString label1Text, caption, label5Text, hint;
        bool label1, selectFolder, button3, label2, label5, bar, summary;
        QPointer<QWidget> focus;
    };
    Look CurrentLook() const;
    void RestoreLook(const Look& look);

    QString PhotoFolder;
    tolvane::PhotoList PhotoList;
    std::optional<Failure> ListingFailure; // why PhotoList may be short: the folder could not be read

    RunJob job_;
    StopAsker askStop_;
    Teller tell_;
    PageOpener openPage_;
    std::size_t runTotal_ = 0, runDone_ = 0; // photos of the run going on, and those written
    Look beforeGallery_;
    TrashAccess trash_;
    RunKind runKind_ = RunKind::Resize; // of the run going on, or of the last one
    QString galleryFolder_;             // of the last gallery build
    bool closeAfterRun_ = false;
    InputBlocker blocker_; // during a run
};

} // namespace tolvane::ui
