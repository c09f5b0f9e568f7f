#include "TForm1.h"

#include "Assets.h"
#include "Failure.h"
#include "Hints.h"
#include "Layout.h"
#include "Texts.h"

#include "SizeRule.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QHelpEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>

namespace tolvane::ui {
namespace {

constexpr QColor kWindowColour(0, 128, 0);
constexpr QColor kBarBackground(0, 255, 0);
constexpr int kTooltipShowMs = 2500;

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

// Keeps the window from taking any input while a run lasts; it still repaints, and its
// close request still arrives (Qt's ExcludeUserInputEvents would hold that back too).
class InputBlocker : public QObject {
public:
    InputBlocker() { QCoreApplication::instance()->installEventFilter(this); }
    ~InputBlocker() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->isInputEvent())
            return true;
        switch (event->type()) {
        case QEvent::ToolTip:
        case QEvent::WhatsThis:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }
};

} // namespace

// Carries the run's progress from the thread that runs it to the window's thread, in order.
class TForm1::WindowObserver final : public RunObserver {
public:
    explicit WindowObserver(TForm1& form) : form_(form) {}

    void PhotoTurn(std::size_t) override
    {
        QMetaObject::invokeMethod(
            &form_, [form = &form_] { form->ShowPhotoTurn(); }, Qt::QueuedConnection);
    }

    void PhotoWritten(std::size_t) override
    {
        QMetaObject::invokeMethod(
            &form_, [form = &form_] { form->AfterFileChanges(); }, Qt::QueuedConnection);
    }

private:
    TForm1& form_;
};

struct TForm1::ActiveRun {
    std::atomic<bool> cancel{false};
};

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      OpenDialog1(std::make_unique<FileOpenDialog>()),
      run_([](const QString& folder, const tolvane::PhotoList& photos, int longSide, RunObserver& observer,
              const RunOptions& options) { return RunResize(folder, photos, longSide, observer, options); })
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
    SelectFolder->setFocus();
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
        if (row.click) {
            const auto handler = row.click;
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

void TForm1::closeEvent(QCloseEvent* event)
{
    if (activeRun_) {
        // Stop after the photo being written and close once the run has ended.
        activeRun_->cancel = true;
        closeAfterRun_ = true;
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TForm1::FormCreate()
{
    PhotoList.clear();
    Button3->hide();
    ListPhotos(QCoreApplication::applicationFilePath());
    Label2->setText(PhotoFolder);
}

void TForm1::FormClose()
{
    tolvane::PhotoList().swap(PhotoList);
}

void TForm1::ListPhotos(const QString& path)
{
    PhotoListing listing = tolvane::ListPhotos(path);
    PhotoFolder = std::move(listing.folder);
    PhotoList = std::move(listing.photos);
}

void TForm1::SelectFolderClick()
{
    if (OpenDialog1->Execute(this)) {
        ListPhotos(OpenDialog1->FileName());
        Label2->setText(PhotoFolder);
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
    Label2->setText(PhotoFolder);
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
    if (Running() || DroppedPath(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const QString path = Running() ? QString() : DroppedPath(event->mimeData());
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
    GroupBox10->setTitle(QString());
    Label1->show();
    SetHint(texts::FirstStepHint);
    const int longSide = kPresetLongSides.at(static_cast<std::size_t>(RadioGroup2->ItemIndex()));
    SelectFolder->hide();
    Image1->hide();
    Label5->hide();
    const std::size_t count = PhotoList.size();
    if (count == 0) {
        AfterFileChanges();
        ProgressBar1->hide();
        return;
    }
    ProgressBar1->SetBackground(kBarBackground);
    ProgressBar1->SetMax(static_cast<int>(std::min<std::size_t>(count - 1, INT_MAX)));
    ProgressBar1->SetPosition(0);
    ProgressBar1->show();

    const RunResult result = RunOffThread(longSide);
    if (std::exchange(closeAfterRun_, false))
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    if (result.failure)
        throw tolvane::Exception(*result.failure); // the bar stays shown at the failing photo
    ProgressBar1->hide();
}

RunResult TForm1::RunOffThread(int longSide)
{
    // The photos are worked on another thread while this one keeps the window painted;
    // the window takes no input meanwhile, so to the user the run is still one step.
    ActiveRun run;
    activeRun_ = &run;
    const auto noRun = qScopeGuard([this] { activeRun_ = nullptr; });
    const QString folder = PhotoFolder;
    const tolvane::PhotoList photos = PhotoList;
    WindowObserver observer(*this);
    RunResult result;
    QEventLoop loop;
    bool ended = false;
    const InputBlocker blocker;
    {
        std::jthread worker([&] {
            try {
                RunOptions options;
                options.cancel = &run.cancel;
                result = run_(folder, photos, longSide, observer, options);
            } catch (...) {
                result.failure = FailureOf(std::current_exception());
            }
            // Queued behind the progress already posted, so the window has shown all of it.
            QMetaObject::invokeMethod(
                &loop,
                [&] {
                    ended = true;
                    loop.quit();
                },
                Qt::QueuedConnection);
        });
        const auto stop = qScopeGuard([&] { run.cancel = true; });
        loop.exec();
    }
    if (!ended) // the application is quitting: deliver the progress that is still queued
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return result;
}

void TForm1::ShowPhotoTurn()
{
    ProgressBar1->SetPosition(ProgressBar1->Position() + 1);
}

void TForm1::AfterFileChanges()
{
    SelectFolder->show();
    Button3->hide();
    Image1->hide();
    Label5->show();
    Label5->setText(texts::FinishedText.toString());
    FitToText(Label5);
    Label1->setText(texts::FolderPromptWithArrow.toString());
    Label2->setText(PhotoFolder);
}

} // namespace tolvane::ui
