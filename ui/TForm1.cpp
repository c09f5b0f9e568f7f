#include "TForm1.h"

#include "Failure.h"
#include "Hints.h"
#include "Layout.h"
#include "Questions.h"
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
#include <QPushButton>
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
    {u"GroupBox9", &TForm1::GroupBox9Click},       {u"SelectFolder", &TForm1::SelectFolderClick},
    {u"Button3", &TForm1::Button3Click},           {u"GroupBox1", &TForm1::GroupBox1Click},
    {u"Image2", &TForm1::Image2Click},             {u"GroupBox2", &TForm1::GroupBox2Click},
    {u"Image3", &TForm1::Image3Click},             {u"GroupBox3", &TForm1::GroupBox3Click},
    {u"Image4", &TForm1::Image4Click},             {u"GroupBox4", &TForm1::GroupBox4Click},
    {u"Image5", &TForm1::Image5Click},
};

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      OpenDialog1(std::make_unique<FileOpenDialog>()),
      askStop_([this](QWidget* owner) { return AskToStopRun(owner, runKind_); }),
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
        const bool stop = askStop_(this);
        if (!stop)
            return;
        if (IsRunning()) { // the run may have ended while the question was open
            closeAfterRun_ = true;
            job_.Cancel();
            return;
        }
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
    Label2->show();
    GroupBox10->setTitle(texts::ChosenFolderCaption.toString());
    SetHint(texts::SecondStepHint);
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
    StartRun(RunKind::Resize, [this] {
        const int longSide = kPresetLongSides.at(static_cast<std::size_t>(RadioGroup2->ItemIndex()));
        job_.Start(PhotoFolder, PhotoList, longSide);
    });
}

// The start of a run, the same for a resize and a gallery build: the window keeps this
// look, with only the bar advancing, until the run has ended.
void TForm1::StartRun(RunKind kind, const std::function<void()>& start)
{
    runKind_ = kind;
    GroupBox10->setTitle(QString());
    Label1->show();
    SetHint(texts::FirstStepHint);
    SelectFolder->hide();
    Image1->hide();
    Label5->hide();
    const std::size_t count = PhotoList.size();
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
    ProgressBar1->show();
}

void TForm1::ShowPhotoTurn()
{
    ProgressBar1->SetPosition(ProgressBar1->Position() + 1);
}

void TForm1::EndRun(const RunResult& result, const std::vector<Failure>& skipped)
{
    // Until here the window kept its start-of-run look with only the bar advancing; the
    // changes made after each written photo are shown once, now that the run is over.
    blocker_.Release();
    const bool wroteSome = result.failure ? result.failedIndex > 0 : result.written > 0;
    if (wroteSome || (!result.failure && !result.cancelled))
        // The finished text only after a run that wrote every photo: never beside a bar
        // stopped at a failing photo.
        AfterFileChanges(!result.failure && !result.cancelled);
    if (!result.failure && !result.cancelled)
        ProgressBar1->hide();
    const bool closing = std::exchange(closeAfterRun_, false);
    // A run stopped because the window is closing is not reported: nobody is left to read it.
    if (result.failure && !closing)
        PostFailure(*result.failure); // the bar stays at the failing photo
    emit runEnded();
    if (closing) {
        close();
    } else if (runKind_ == RunKind::Gallery && !result.failure && !result.cancelled) {
        ShowBuiltGallery(this, galleryFolder_, skipped, openPage_);
    }
}

void TForm1::AfterFileChanges(bool finished)
{
    SelectFolder->show();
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

// ---- The gallery builder, reached from the context menu ----

void TForm1::BuildMenu()
{
    PopupMenu1 = BuildContextMenu(this, MenuGallery);
    connect(MenuGallery, &QAction::triggered, this, Guarded([this] { MenuGalleryClick(); }));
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
    GalleryDialog1 = OpenGalleryDialog(this, PhotoFolder, [this](const GallerySettings& settings) {
        Guarded([&] { StartGallery(settings); })();
    });
}

void TForm1::StartGallery(const GallerySettings& settings)
{
    if (IsRunning() || PhotoList.empty())
        return;
    galleryFolder_ = settings.outputFolder;
    StartRun(RunKind::Gallery, [this, options = OptionsOf(settings)] {
        job_.StartGallery(PhotoFolder, PhotoList, galleryFolder_, options);
    });
}

} // namespace tolvane::ui
