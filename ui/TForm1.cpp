#include "TForm1.h"

#include "Failure.h"
#include "Hints.h"
#include "Layout.h"
#include "Questions.h"
#include "RunReport.h"
#include "ScreenReaders.h"
#include "Texts.h"

#include "decode/SizeRule.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHash>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <iterator>

namespace tolvane::ui {
namespace {

constexpr QColor kWindowColour(0, 128, 0);
constexpr QColor kBarBackground(0, 255, 0);
static_assert(std::size(texts::SizeItems) == kPresetLongSides.size());

// The handler of each control that takes clicks.
struct ClickRow {
    QStringView control;
    void (TForm1::*handler)();
};
const ClickRow kClickHandlers[] = {
    {u"GroupBox9", &TForm1::GroupBox9Click}, {u"SelectFolder", &TForm1::SelectFolderClick},
    {u"Button3", &TForm1::Button3Click},     {u"GroupBox1", &TForm1::GroupBox1Click},
    {u"Image2", &TForm1::Image2Click},       {u"GroupBox2", &TForm1::GroupBox2Click},
    {u"Image3", &TForm1::Image3Click},       {u"GroupBox3", &TForm1::GroupBox3Click},
    {u"Image4", &TForm1::Image4Click},       {u"GroupBox4", &TForm1::GroupBox4Click},
    {u"Image5", &TForm1::Image5Click},
};

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      OpenDialog1(std::make_unique<FileOpenDialog>()),
      askStop_([this](QWidget* owner) { return AskToStopRun(owner, runKind_); }),
      tell_([](QWidget* owner, const QString& text) {
          QMessageBox::information(owner, texts::ApplicationTitle.toString(), text);
      }),
      openPage_([](const QUrl& page) { return QDesktopServices::openUrl(page); })
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(texts::WindowCaption.toString());
    setFixedSize(kClientSize);
    setFont(LayoutFont(Face::Proportional, kWindowFontPixels));
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kWindowColour);
    setPalette(colours);
    setAutoFillBackground(true);
    setAcceptDrops(true);
    SetHint(texts::FirstStepHint);
    BuildControls();
    BuildMenu();
    SelectFolder->setFocus();
    connect(&job_, &RunJob::photoTurn, this, &TForm1::ShowPhotoTurn);
    connect(&job_, &RunJob::photoWritten, this, &TForm1::ShowPhotoWritten);
    connect(&job_, &RunJob::ended, this, &TForm1::EndRun);
}

TForm1::~TForm1() = default;

void TForm1::BuildControls()
{
    const QHash<QStringView, QWidget*> controls = BuildLayout(this);
    for (const ClickRow& click : kClickHandlers) {
        const auto handler = click.handler;
        ConnectClick(controls.value(click.control), this, Guarded([this, handler] { (this->*handler)(); }));
    }

    const auto find = [&]<typename T>(T*& member, QStringView name) {
        member = qobject_cast<T*>(controls.value(name));
        Q_ASSERT(member);
    };
    find(Label1, u"Label1");
    find(Label5, u"Label5");
    find(Image1, u"Image1");
    find(GroupBox9, u"GroupBox9");
    find(SelectFolder, u"SelectFolder");
    find(Button3, u"Button3");
    find(GroupBox10, u"GroupBox10");
    find(Label2, u"Label2");
    find(RadioGroup2, u"RadioGroup2");
    find(GroupBox1, u"GroupBox1");
    find(GroupBox5, u"GroupBox5");
    find(Image2, u"Image2");
    find(GroupBox2, u"GroupBox2");
    find(GroupBox6, u"GroupBox6");
    find(Image3, u"Image3");
    find(GroupBox3, u"GroupBox3");
    find(GroupBox7, u"GroupBox7");
    find(Image4, u"Image4");
    find(GroupBox4, u"GroupBox4");
    find(GroupBox8, u"GroupBox8");
    find(Image5, u"Image5");
    find(ProgressBar1, u"ProgressBar1");
    find(Label6, u"Label6");
    NameForScreenReaders(*this);
}

QString TForm1::Hint() const
{
    return ui::Hint(this);
}

void TForm1::SetHint(QStringView hint)
{
    ui::SetHint(this, hint);
}

bool TForm1::event(QEvent* event)
{
    // Controls carry no Qt tooltip of their own, so every tooltip request ends here.
    if (event->type() == QEvent::ToolTip) {
        if (IsRunning())
            return true;
        const auto* help = static_cast<QHelpEvent*>(event);
        ShowTooltip(this, help->pos(), help->globalPos());
        return true;
    }
    return QWidget::event(event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (IsRunning()) {
        event->ignore();
        if (closeAfterRun_)
            return; // already stopping
        // Held, the run can neither write nor end behind the question: はい then stops it
        // where the user saw it. Only a run past its last write ends meanwhile.
        job_.Hold(true);
        const bool stop = askStop_(this);
        if (stop)
            job_.Cancel(); // before letting go: nothing more is written
        job_.Hold(false);
        if (!stop)
            return;
        if (IsRunning()) {
            closeAfterRun_ = true;
            return;
        }
        tell_(this, (runKind_ == RunKind::Gallery ? texts::GalleryEndedBeforeStopText : texts::RunEndedBeforeStopText)
                        .toString());
    }
    FormClose();
    event->accept();
}

void TForm1::StopAndClose()
{
    // Open dialogs first: each runs a loop of its own that would keep the program alive.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
            dialog->reject();
    if (IsRunning()) {
        closeAfterRun_ = true;
        job_.Cancel();
        return;
    }
    close();
}

void TForm1::FormCreate()
{
    PhotoList.clear();
    Button3->hide();
    ListPhotos(QCoreApplication::applicationFilePath());
    ShowPhotoFolder();
}

void TForm1::FormClose()
{
    tolvane::PhotoList().swap(PhotoList);
    ListingFailure.reset();
}

void TForm1::ListPhotos(const QString& path)
{
    PhotoListing listing = tolvane::ListPhotos(path);
    PhotoFolder = std::move(listing.folder);
    PhotoList = std::move(listing.photos);
    ListingFailure = std::move(listing.failure);
}

// Label2 spells the folder as the system does.
void TForm1::ShowPhotoFolder()
{
    Label2->setText(QDir::toNativeSeparators(PhotoFolder));
}

void TForm1::SelectFolderClick()
{
    if (OpenDialog1->Execute(this)) {
        ListPhotos(OpenDialog1->FileName());
        ShowPhotoFolder();
    }
    ShowFolderChosen();
}

// Whether the dialog was confirmed or cancelled, the window is readied for a run.
void TForm1::ShowFolderChosen()
{
    Button3->show();
    Label5->hide();
    Label1->hide();
    Label6->hide();
    Label2->show();
    GroupBox10->setTitle(texts::ChosenFolderCaption.toString());
    SetHint(texts::SecondStepHint);
    // The folder button lies under Button3 now: no tab stop the user cannot see, and the
    // focus it had goes to the button in view.
    const QWidget* focus = focusWidget();
    const bool moveFocus = !focus || focus == SelectFolder || !focus->isVisibleTo(this);
    SelectFolder->setFocusPolicy(Qt::NoFocus);
    if (moveFocus)
        Button3->setFocus();
}

// ---- Choosing the folder from outside the dialog: the command line and drops ----

void TForm1::ChoosePath(const QString& path)
{
    const QFileInfo info(path);
    QString chosen = info.absoluteFilePath();
    // A folder is listed itself, not its parent: end it with the delimiter that makes it
    // its own folder part.
    if (info.isDir() && !chosen.endsWith(QLatin1Char('/')))
        chosen += QLatin1Char('/');
    OpenDialog1->SetFileName(chosen);
    ListPhotos(chosen);
    ShowPhotoFolder();
    ShowFolderChosen();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (IsRunning() || DroppedPath(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const QString path = IsRunning() ? QString() : DroppedPath(event->mimeData());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    if (!IsPhotoOrFolder(path)) {
        event->ignore();
        // Once the drop is over: the source application waits for its answer.
        QTimer::singleShot(0, this, [this] { tell_(this, texts::DropRefusedText.toString()); });
        return;
    }
    event->acceptProposedAction();
    Guarded([&] { ChoosePath(path); })();
}

void TForm1::GroupBox1Click()
{
    RadioGroup2->SetItemIndex(0);
}

void TForm1::GroupBox2Click()
{
    RadioGroup2->SetItemIndex(1);
}

void TForm1::GroupBox3Click()
{
    RadioGroup2->SetItemIndex(2);
}

void TForm1::GroupBox4Click()
{
    RadioGroup2->SetItemIndex(3);
}

void TForm1::GroupBox9Click()
{
    RadioGroup2->SetItemIndex(3);
}

void TForm1::Image2Click()
{
    RadioGroup2->SetItemIndex(0);
}

void TForm1::Image3Click()
{
    RadioGroup2->SetItemIndex(1);
}

void TForm1::Image4Click()
{
    RadioGroup2->SetItemIndex(2);
}

void TForm1::Image5Click()
{
    RadioGroup2->SetItemIndex(3);
}

void TForm1::Button3Click()
{
    if (IsRunning())
        return;
    // Nothing to write, or a list that fails as it starts: no question about the originals.
    std::optional<bool> keepOriginals = true;
    if (!PhotoList.empty() && !ListingFailure) {
        keepOriginals = KeepOriginalsOrAsk(this, PhotoFolder, trash_);
        if (!keepOriginals)
            return;
    }
    StartRun(RunKind::Resize, PhotoList.size(), [this, keep = *keepOriginals] {
        const int longSide = kPresetLongSides.at(static_cast<std::size_t>(RadioGroup2->ItemIndex()));
        job_.Start(PhotoFolder, PhotoList, longSide, keep);
    });
}

// The start of a run, the same for a resize and a gallery build: the window keeps this
// look, with only the bar advancing, until the run has ended.
void TForm1::StartRun(RunKind kind, std::size_t count, const std::function<void()>& start)
{
    runKind_ = kind;
    if (kind == RunKind::Gallery) {
        beforeGallery_ = CurrentLook();
        // Nothing points at a folder button while a gallery is built: it says what goes on.
        Label1->setText(texts::GalleryBuildingText.toString());
    }
    GroupBox10->setTitle(QString());
    Label6->hide();
    Label1->show();
    SetHint(texts::FirstStepHint);
    SelectFolder->hide();
    Image1->hide();
    Label5->hide();
    if (ListingFailure) {
        // A list that may be short is not run at all: it fails at its first photo, so the
        // same list can be run again once the folder reads whole.
        PrepareBar(std::max<std::size_t>(count, 1));
        ShowPhotoTurn();
        EndRun({.failure = ListingFailure, .failedIndex = 0});
        return;
    }
    if (count == 0) {
        Q_ASSERT(kind == RunKind::Resize); // the menu offers no gallery of nothing
        AfterFileChanges(true);
        ProgressBar1->hide();
        emit runEnded();
        return;
    }
    PrepareBar(count);
    blocker_.Block(this);
    start();
}

void TForm1::PrepareBar(std::size_t count)
{
    ProgressBar1->SetBackground(kBarBackground);
    ProgressBar1->SetMax(static_cast<int>(std::min<std::size_t>(count - 1, INT_MAX)));
    ProgressBar1->SetPosition(0);
    runTotal_ = count;
    runDone_ = 0;
    ProgressBar1->SetText(texts::ProgressText.toString().arg(runDone_).arg(runTotal_));
    ProgressBar1->show();
}

void TForm1::ShowPhotoTurn()
{
    ProgressBar1->SetPosition(ProgressBar1->Position() + 1);
}

void TForm1::ShowPhotoWritten()
{
    ++runDone_;
    ProgressBar1->SetText(texts::ProgressText.toString().arg(runDone_).arg(runTotal_));
}

void TForm1::EndRun(const RunResult& result, const std::vector<Failure>& skipped)
{
    // Until here the window kept its start-of-run look with only the bar advancing; the
    // changes made after each written photo are shown once, now that the run is over.
    blocker_.Release();
    ProgressBar1->SetText({});
    const bool complete = !result.failure && !result.cancelled;
    if (complete) {
        AfterFileChanges(true);
        ProgressBar1->hide();
        if (runKind_ == RunKind::Resize)
            ShowSummary(result);
    } else if (runKind_ == RunKind::Gallery) {
        RestoreLook(beforeGallery_); // the photos are as they were, and so is the window
    } else {
        ShowWayForward(result);
    }
    const bool closing = std::exchange(closeAfterRun_, false);
    // A run stopped because the window is closing is not reported: nobody is left to read it.
    if (result.failure && !closing)
        PostFailure(*result.failure, FailureDetail(runKind_, result, runTotal_));
    emit runEnded();
    if (closing) {
        close();
    } else if (runKind_ == RunKind::Gallery && complete) {
        ShowBuiltGallery(this, galleryFolder_, skipped, openPage_);
    }
}

void TForm1::AfterFileChanges(bool finished)
{
    const QWidget* focus = focusWidget();
    const bool moveFocus = !focus || focus == Button3 || !focus->isVisibleTo(this);
    SelectFolder->setFocusPolicy(Qt::StrongFocus);
    SelectFolder->show();
    if (moveFocus)
        SelectFolder->setFocus();
    Button3->hide();
    Image1->hide();
    if (finished) {
        Label5->show();
        // A gallery leaves the photos as they were: it must not read as if they were resized.
        Label5->setText((runKind_ == RunKind::Gallery ? texts::GalleryFinishedText : texts::FinishedText).toString());
        FitToText(Label5);
    }
    Label1->setText(texts::FolderPromptWithArrow.toString());
    ShowPhotoFolder();
}

// After a failed or stopped resize: the folder button in view with its prompt, nothing
// that reads as done, and the dialog ready to open where the run failed.
void TForm1::ShowWayForward(const RunResult& result)
{
    AfterFileChanges(false);
    Label5->hide();
    ProgressBar1->hide();
    Label6->hide();
    Label2->show();
    GroupBox10->setTitle(QString());
    SetHint(texts::FirstStepHint);
    OpenDialog1->SetFileName(result.failure && !result.failure->path.isEmpty() ? result.failure->path : PhotoFolder);
}

void TForm1::ShowSummary(const RunResult& result)
{
    const QString summary = RunSummary(result);
    if (summary.isEmpty())
        return;
    Label6->setText(summary);
    Label6->show(); // over Label2, as the bar was
}

TForm1::Look TForm1::CurrentLook() const
{
    return {Label1->text(),
            GroupBox10->title(),
            Label5->text(),
            Hint(),
            Label1->isVisibleTo(this),
            SelectFolder->isVisibleTo(this),
            Button3->isVisibleTo(this),
            Label2->isVisibleTo(this),
            Label5->isVisibleTo(this),
            ProgressBar1->isVisibleTo(this),
            Label6->isVisibleTo(this),
            focusWidget()};
}

void TForm1::RestoreLook(const Look& look)
{
    Label1->setText(look.label1Text);
    GroupBox10->setTitle(look.caption);
    Label5->setText(look.label5Text);
    SetHint(look.hint);
    Label1->setVisible(look.label1);
    SelectFolder->setVisible(look.selectFolder);
    Button3->setVisible(look.button3);
    Label2->setVisible(look.label2);
    Label5->setVisible(look.label5);
    ProgressBar1->setVisible(look.bar);
    Label6->setVisible(look.summary);
    if (look.focus && look.focus->isVisibleTo(this))
        look.focus->setFocus();
}

// ---- The gallery builder, reached from the context menu ----

void TForm1::BuildMenu()
{
    PopupMenu1 = BuildContextMenu(this, MenuGallery);
    connect(MenuGallery, &QAction::triggered, this, Guarded([this] { MenuGalleryClick(); }));
    MenuUndo = AddUndoEntry(PopupMenu1);
    connect(MenuUndo, &QAction::triggered, this, Guarded([this] { MenuUndoClick(); }));
}

// Once a folder was chosen (Label2 shows it from then on), while its list holds photos
// and nothing runs.
bool TForm1::CanBuildGallery() const
{
    return Label2->isVisibleTo(this) && !PhotoList.empty() && !IsRunning();
}

void TForm1::PopUpMenu(const QPoint& globalPos, bool fromKeyboard)
{
    MenuGallery->setEnabled(CanBuildGallery());
    UpdateUndoEntry(MenuUndo, PhotoFolder, Label2->isVisibleTo(this) && !IsRunning(), trash_);
    PopupMenu1->popup(globalPos);
    if (fromKeyboard && MenuGallery->isEnabled())
        PopupMenu1->setActiveAction(MenuGallery);
}

void TForm1::contextMenuEvent(QContextMenuEvent* event)
{
    PopUpMenu(event->globalPos(), event->reason() == QContextMenuEvent::Keyboard);
    event->accept();
}

void TForm1::keyPressEvent(QKeyEvent* event)
{
    // Desktops that turn these keys into a context menu event do so before the key press
    // arrives, which then goes to the open menu: the menu opens once either way.
    const bool menuKey = event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier;
    const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    // Enter left over by the focused control (a size choice) presses the resize button
    // while it is in view, as in a dialog.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && Button3->isVisibleTo(this) && !IsRunning()) {
        Button3->animateClick();
        event->accept();
        return;
    }
    if (!menuKey && !shiftF10) {
        QWidget::keyPressEvent(event);
        return;
    }
    const QWidget* anchor = focusWidget() ? focusWidget() : this;
    PopUpMenu(anchor->mapToGlobal(anchor->rect().center()), true);
    event->accept();
}

void TForm1::MenuGalleryClick()
{
    if (!CanBuildGallery() || GalleryDialog1)
        return;
    GalleryDialog1 = OpenGalleryDialog(
        this, PhotoFolder, [this](const GallerySettings& settings) { Guarded([&] { StartGallery(settings); })(); });
}

void TForm1::MenuUndoClick()
{
    if (IsRunning() || !Label2->isVisibleTo(this))
        return;
    UndoAndShow(this, PhotoFolder, trash_);
    ListPhotos(PhotoFolder);
    ShowPhotoFolder();
    ShowFolderChosen();
}

void TForm1::StartGallery(const GallerySettings& settings)
{
    if (IsRunning() || PhotoList.empty())
        return;
    galleryFolder_ = settings.outputFolder;
    // The albums below the folder too: the bar counts every photo of the tree.
    const GallerySource source = ListGallery({PhotoFolder, PhotoList, ListingFailure}, galleryFolder_, true);
    StartRun(RunKind::Gallery, source.PhotoCount(),
             [this, source, options = OptionsOf(settings)] { job_.StartGallery(source, galleryFolder_, options); });
}

} // namespace tolvane::ui
