// Form1: the program's one window, its controls and its handlers.
#pragma once

#include "Controls.h"
#include "OpenDialog.h"

#include "PhotoList.h"
#include "ResizeRun.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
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
    void Button3Click();

    // PhotoFolder becomes the folder of path, PhotoList its JPEG files.
    void ListPhotos(const QString& path);

    // The window's own hint: the tooltip of every place without one of its own.
    QString Hint() const;
    void SetHint(QStringView hint);

    QString PhotoFolder;
    tolvane::PhotoList PhotoList;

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
    using RunFunction = std::function<RunResult(const QString& folder, const tolvane::PhotoList& photos, int longSide,
                                                RunObserver& observer, const RunOptions& options)>;
    void SetRunFunction(RunFunction run) { run_ = std::move(run); }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // A dropped photo or folder chooses the folder, as ChoosePath does; refused during a run.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class WindowObserver;
    struct ActiveRun;

    void BuildControls();
    void ShowFolderChosen();
    bool Running() const { return activeRun_ != nullptr; }
    void ShowPhotoTurn();
    void AfterFileChanges();
    RunResult RunOffThread(int longSide);

    RunFunction run_;
    ActiveRun* activeRun_ = nullptr;
    bool closeAfterRun_ = false;
};

} // namespace tolvane::ui
