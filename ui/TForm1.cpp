#include "TForm1.h"

#include "Assets.h"
#include "Failure.h"
#include "Hints.h"
#include "Layout.h"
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
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QToolTip>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <iterator>

namespace tolvane::ui {
namespace {

constexpr QColor kWindowColour(0, 128, 0);
constexpr QColor kBarBackground(0, 255, 0);
constexpr int kTooltipShowMs = 2500;
static_assert(std::size(texts::SizeItems) == kPresetLongSides.size());

QWidget* MakeControl(Kind kind, QWidget* parent)
{
    switch (kind) {
    case Kind::Label:
        return new QLabel(parent);
    case Kind::Picture:
        return new Picture(parent);
    case Kind::Frame:
        return new Frame(parent);
    case Kind::Button:
        return new QPushButton(parent);
    case Kind::RadioGroup:
        return new RadioGroup(parent);
    case Kind::ProgressBar:
        return new ProgressBar(parent);
    }
    return nullptr;
}

void SetText(QWidget* control, const ControlRow& row)
{
    const QString text = row.text.toString();
    if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(text);
    else if (auto* button = qobject_cast<QPushButton*>(control))
        button->setText(text);
    else if (auto* frame = qobject_cast<QGroupBox*>(control))
        frame->setTitle(text);
}

// An auto-sized label is as wide as its text and one line high.
void FitToText(QLabel* label)
{
    label->resize(label->fontMetrics().horizontalAdvance(label->text()), LineHeight(label->font()));
}

// Labels are opaque and draw their text on one line from their top-left corner.
void SetUpLabel(QLabel* label, const ControlRow& row)
{
    label->setAutoFillBackground(true);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(false);
    label->setMargin(0);
    label->setIndent(0);
    if (row.autoSize)
        FitToText(label);
}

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

// What the window refuses while a run lasts: everything the user can do to it but close it.
bool IsUserInput(const QEvent* event)
{
    if (event->isInputEvent())
        return true;
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
    case QEvent::InputMethod:
        return true;
    default:
        return false;
    }
}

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
    QHash<QStringView, QWidget*> controls;
    std::vector<std::pair<int, QWidget*>> tabStops;
    for (const ControlRow& row : LayoutTable()) {
        QWidget* parent = row.parent.isEmpty() ? this : controls.value(row.parent);
        Q_ASSERT(parent); // a parent comes before its children in the table
        QWidget* control = MakeControl(row.kind, parent);
        controls.insert(row.name, control);
        control->setObjectName(row.name.toString());
        control->setGeometry(row.place);
        if (row.fontPixels > 0)
            control->setFont(LayoutFont(row.face, row.fontPixels));
        if (row.whiteText) {
            QPalette colours = control->palette();
            colours.setColor(QPalette::WindowText, Qt::white);
            control->setPalette(colours);
        }
        SetText(control, row);
        ui::SetHint(control, row.hint);
        if (auto* label = qobject_cast<QLabel*>(control))
            SetUpLabel(label, row);
        if (auto* picture = qobject_cast<Picture*>(control); picture && row.picture >= 0)
            picture->SetPicture(assets::SizePicture(row.picture));
        if (auto* group = qobject_cast<RadioGroup*>(control)) {
            group->SetItems(texts::SizeItems, 4);
            group->SetItemIndex(1);
            for (int i = 0; i < group->ItemCount(); ++i) {
                LeaveHintToParent(group->Item(i));
                tabStops.emplace_back(row.tabOrder, group->Item(i));
            }
        }
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            button->setAutoDefault(true); // Enter presses the focused button, as Space does
            tabStops.emplace_back(row.tabOrder, button);
        }
        const auto click = std::find_if(std::begin(kClickHandlers), std::end(kClickHandlers),
                                        [&](const ClickRow& c) { return c.control == row.name; });
        if (click != std::end(kClickHandlers)) {
            const auto handler = click->handler;
            const auto run = [this, handler] {
                try {
                    (this->*handler)();
                } catch (...) {
                    PostFailure(std::current_exception());
                }
            };
            if (auto* button = qobject_cast<QPushButton*>(control))
                connect(button, &QPushButton::clicked, this, run);
            else if (auto* frame = qobject_cast<Frame*>(control))
                connect(frame, &Frame::clicked, this, run);
            else if (auto* picture = qobject_cast<Picture*>(control))
                connect(picture, &Picture::clicked, this, run);
        }
        if (!row.visible)
            control->hide();
    }

    // Labels and pictures are drawn on their parent, behind every windowed sibling.
    const auto rows = LayoutTable();
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        if (row->kind == Kind::Label || row->kind == Kind::Picture)
            controls.value(row->name)->lower();

    std::stable_sort(tabStops.begin(), tabStops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < tabStops.size(); ++i)
        setTabOrder(tabStops[i - 1].second, tabStops[i].second);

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
        QWidget* owner = HintOwner(ControlAt(this, help->pos()));
        const QString text = HintText(owner);
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, owner, owner->rect(), kTooltipShowMs);
        return true;
    }
    return QWidget::event(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == blockedWindow_ && IsUserInput(event))
        return true;
    return QWidget::eventFilter(watched, event);
}

void TForm1::TakeInput(bool take)
{
    // While a run lasts the window looks as it did and still closes, but takes no input:
    // its platform window drops input before any control sees it, so nothing is greyed
    // out and the keyboard focus stays where it was.
    if (take) {
        if (blockedWindow_)
            blockedWindow_->removeEventFilter(this);
        blockedWindow_ = nullptr;
        return;
    }
    QToolTip::hideText();
    blockedWindow_ = windowHandle();
    if (blockedWindow_)
        blockedWindow_->installEventFilter(this);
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

namespace {

// The first local file or folder among the dragged items, when it exists; empty otherwise.
QString DroppedPath(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        return QFileInfo::exists(path) ? path : QString();
    }
    return {};
}

} // namespace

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
    try {
        ChoosePath(path);
    } catch (...) {
        PostFailure(std::current_exception());
    }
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
    TakeInput(false);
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
    TakeInput(true);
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
        if (!skipped.empty())
            ShowSkippedPhotos(skipped);
        OfferGallery();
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
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    MenuGallery = PopupMenu1->addAction(texts::GalleryMenuText.toString());
    MenuGallery->setObjectName(QStringLiteral("MenuGallery"));
    connect(MenuGallery, &QAction::triggered, this, [this] {
        try {
            MenuGalleryClick();
        } catch (...) {
            PostFailure(std::current_exception());
        }
    });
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
    GalleryDialog1 = new GalleryDialog(PhotoFolder, this);
    GalleryDialog1->setAttribute(Qt::WA_DeleteOnClose);
    GalleryDialog1->setWindowModality(Qt::WindowModal);
    connect(GalleryDialog1, &QDialog::accepted, this, [this, dialog = GalleryDialog1] {
        try {
            StartGallery(dialog->Settings());
        } catch (...) {
            PostFailure(std::current_exception());
        }
    });
    GalleryDialog1->open();
}

void TForm1::StartGallery(const GallerySettings& settings)
{
    if (IsRunning() || PhotoList.empty())
        return;
    galleryFolder_ = settings.outputFolder;
    GalleryOptions options;
    options.thumbSide = settings.thumbSide;
    options.copySide = settings.copySide;
    options.intervalMs = settings.intervalSeconds * 1000;
    StartRun(RunKind::Gallery,
             [this, options] { job_.StartGallery(PhotoFolder, PhotoList, galleryFolder_, options); });
}

// One box for all the photos a gallery left out, before it is offered: the gallery is
// there, but without them.
void TForm1::ShowSkippedPhotos(const std::vector<Failure>& skipped)
{
    constexpr std::size_t kListed = 10;
    QString text = texts::GallerySkippedText.toString();
    for (std::size_t i = 0; i < std::min(skipped.size(), kListed); ++i)
        text += u'\n' + QFileInfo(skipped[i].path).fileName() + QStringLiteral(": ") + FailureText(skipped[i]);
    if (skipped.size() > kListed)
        text += u'\n' + texts::GallerySkippedMore.toString().arg(skipped.size() - kListed);
    ShowFailureMessage(text);
}

void TForm1::OfferGallery()
{
    const QString index = QDir(galleryFolder_).filePath(QStringLiteral("index.html"));
    if (MakeOpenGalleryQuestion(this, index)->exec() != QMessageBox::Yes)
        return;
    if (!openPage_(QUrl::fromLocalFile(index)))
        QMessageBox::warning(this, texts::ApplicationTitle.toString(),
                             texts::BrowserFailed.toString() + QLatin1Char('\n') + QDir::toNativeSeparators(index));
}

namespace {

// The window's questions: Japanese はい/いいえ, Esc answers いいえ, plain text only.
std::unique_ptr<QMessageBox> MakeYesNoQuestion(QWidget* owner, const QString& text, const QString& detail,
                                               QMessageBox::StandardButton byDefault)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, texts::ApplicationTitle.toString(), text,
                                             QMessageBox::Yes | QMessageBox::No, owner);
    box->setInformativeText(detail);
    box->setTextFormat(Qt::PlainText);
    box->button(QMessageBox::Yes)->setText(texts::Yes.toString());
    box->button(QMessageBox::No)->setText(texts::No.toString());
    box->setDefaultButton(byDefault);
    box->setEscapeButton(QMessageBox::No);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

} // namespace

std::unique_ptr<QMessageBox> MakeStopQuestion(QWidget* owner, RunKind kind)
{
    const bool gallery = kind == RunKind::Gallery;
    return MakeYesNoQuestion(owner, (gallery ? texts::GalleryStopQuestion : texts::StopQuestion).toString(),
                             (gallery ? texts::GalleryStopQuestionDetail : texts::StopQuestionDetail).toString(),
                             QMessageBox::No);
}

bool AskToStopRun(QWidget* owner, RunKind kind)
{
    return MakeStopQuestion(owner, kind)->exec() == QMessageBox::Yes;
}

std::unique_ptr<QMessageBox> MakeOpenGalleryQuestion(QWidget* owner, const QString& indexPath)
{
    return MakeYesNoQuestion(owner, texts::GalleryOpenQuestion.toString(), QDir::toNativeSeparators(indexPath),
                             QMessageBox::Yes);
}

} // namespace tolvane::ui
