/*
 * Builds and checks the gallery settings dialog. The constructor fills the controls with
 * GallerySettings' defaults and a suggested folder from DefaultGalleryFolder. Browse replaces the
 * folder through the replaceable chooser. accept refuses to close while OutputFolderProblem finds
 * a reason, and shows that reason in the Problem label, which editing the field hides again.
 * Settings reads the controls back, cleaning the folder path and taking each size box's item data
 * as the side in pixels.
 */
#include "GalleryDialog.h"

#include "Texts.h"

#include "decode/SizeRule.h"
#include "gallery/GalleryOutput.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <iterator>

namespace tolvane::ui {
namespace {

constexpr int kMaxIntervalSeconds = 3600;
constexpr int kOutputFieldChars = 48;
// Each size item's text is paired by index with a preset side, so the two lists must be equally
// long.
static_assert(std::size(texts::SizeItems) == kPresetLongSides.size());

QComboBox* MakeSizeBox(int selectedSide, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    for (std::size_t i = 0; i < kPresetLongSides.size(); ++i) {
        box->addItem(texts::SizeItems[i].toString(), kPresetLongSides[i]);
        // An item's data is the side it stands for. A selectedSide matching no preset leaves the
        // box at its first item.
        if (kPresetLongSides[i] == selectedSide)
            box->setCurrentIndex(static_cast<int>(i));
    }
    return box;
}

std::optional<QString> ChooseFolder(QWidget* owner, const QString& start)
{
    QFileDialog dialog(owner, texts::GalleryOutputChooserTitle.toString());
    dialog.setOption(QFileDialog::DontUseNativeDialog); // as the photo dialog, for the same look
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // A suggested folder that does not exist yet opens its parent.
    QFileInfo existing(start);
    // Climbs one level at a time until an existing folder is found, stopping at the root, where
    // path() equals filePath(). For example, /a/b/new opens /a/b when /a/b exists.
    while (!existing.exists() && existing.filePath() != existing.path())
        existing.setFile(existing.path());
    dialog.setDirectory(existing.absoluteFilePath());
    // A cancelled dialog or an empty selection gives nothing, and Browse then leaves the field as
    // it was.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace

QString DefaultGalleryFolder(const QString& photoFolder)
{
    // Relative paths are taken against the current folder and cleaned, so a trailing slash or ".."
    // does not change which parent is used.
    const QDir photos(QDir::cleanPath(QDir(photoFolder).absolutePath()));
    if (photos.isRoot())
        return {};
    // The candidate sits in the photo folder's parent and is named after the folder plus the
    // suffix, so /p/Trip gives a sibling of Trip in /p.
    const QString stem = QFileInfo(photos.absolutePath()).absolutePath() + QLatin1Char('/') + photos.dirName() +
                         texts::GalleryFolderSuffix.toString();
    // Tries the bare stem, then stem2 up to stem99, and takes the first that CanHoldGallery
    // accepts.
    for (int n = 1; n < 100; ++n) {
        const QString candidate = n == 1 ? stem : stem + QString::number(n);
        if (CanHoldGallery(candidate))
            return candidate;
    }
    return stem; // the build then says what is in the way
}

QString OutputFolderProblem(const QString& photoFolder, const QString& outputFolder)
{
    const QString output = outputFolder.trimmed();
    if (output.isEmpty())
        return texts::OutputMissing.toString();
    if (!QDir::isAbsolutePath(output))
        return texts::OutputNotAbsolute.toString();
    // Only a non-empty absolute path gets this far. Each kind of overlap with the photo folder has
    // its own message.
    switch (OverlapOf(photoFolder, output)) {
    case FolderOverlap::Same:
        return texts::OutputIsPhotoFolder.toString();
    case FolderOverlap::Inside:
        return texts::OutputInsidePhotoFolder.toString();
    case FolderOverlap::Holds:
        return texts::OutputHoldsPhotoFolder.toString();
    case FolderOverlap::None:
        break;
    }
    return {};
}

GalleryDialog::GalleryDialog(const QString& photoFolder, QWidget* parent)
    : QDialog(parent), photoFolder_(photoFolder), chooseFolder_(ChooseFolder)
{
    setObjectName(QStringLiteral("GalleryDialog1"));
    setWindowTitle(texts::GalleryDialogTitle.toString());

    // The suggestion is shown with the platform's separators, and Settings cleans them back. An
    // empty suggestion, for a photo folder at the root, leaves the field empty.
    OutputEdit = new QLineEdit(QDir::toNativeSeparators(DefaultGalleryFolder(photoFolder)), this);
    OutputEdit->setMinimumWidth(OutputEdit->fontMetrics().averageCharWidth() * kOutputFieldChars);
    BrowseButton = new QPushButton(texts::BrowseText.toString(), this);
    BrowseButton->setAutoDefault(false); // Enter in the field means OK
    // Both boxes preselect the presets equal to GallerySettings' default sides.
    ThumbSize = MakeSizeBox(GallerySettings{}.thumbSide, this);
    CopySize = MakeSizeBox(GallerySettings{}.copySide, this);
    Order = new QComboBox(this);
    Order->addItem(texts::GalleryOrderByName.toString(), static_cast<int>(GalleryOrder::Name));
    Order->addItem(texts::GalleryOrderByDate.toString(), static_cast<int>(GalleryOrder::Date));
    Interval = new QSpinBox(this);
    Interval->setRange(1, kMaxIntervalSeconds);
    Interval->setValue(GallerySettings{}.intervalSeconds);
    Interval->setSuffix(texts::SecondsSuffix.toString());
    Problem = new QLabel(this);
    Problem->setWordWrap(true);
    Problem->setTextFormat(Qt::PlainText);
    QPalette alarm = Problem->palette();
    // The problem text is drawn in dark red and stays hidden until accept finds a problem.
    alarm.setColor(QPalette::WindowText, QColor(0xB0, 0, 0));
    Problem->setPalette(alarm);
    Problem->hide();
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->button(QDialogButtonBox::Ok)->setText(texts::Ok.toString());
    Buttons->button(QDialogButtonBox::Cancel)->setText(texts::Cancel.toString());

    auto* outputRow = new QHBoxLayout;
    outputRow->addWidget(OutputEdit, 1);
    outputRow->addWidget(BrowseButton);
    auto* form = new QFormLayout;
    form->addRow(texts::GalleryOutputLabel.toString(), outputRow);
    form->addRow(texts::GalleryThumbLabel.toString(), ThumbSize);
    form->addRow(texts::GalleryCopyLabel.toString(), CopySize);
    form->addRow(texts::GalleryOrderLabel.toString(), Order);
    form->addRow(texts::GalleryIntervalLabel.toString(), Interval);
    auto* note = new QLabel(texts::GalleryNote.toString(), this);
    note->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addLayout(form);
    layout->addWidget(Problem);
    layout->addWidget(Buttons);
    // SetFixedSize keeps the dialog at its layout's size, so it grows when Problem appears.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(BrowseButton, &QPushButton::clicked, this, &GalleryDialog::Browse);
    connect(Buttons, &QDialogButtonBox::accepted, this, &GalleryDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &GalleryDialog::reject);
    // Typing hides a shown problem, which may no longer hold. setText does not emit textEdited, so
    // Browse hides it itself.
    connect(OutputEdit, &QLineEdit::textEdited, Problem, &QLabel::hide);
    OutputEdit->setFocus();
}

GallerySettings GalleryDialog::Settings() const
{
    GallerySettings settings;
    const QString output = OutputEdit->text().trimmed();
    // Input of blanks alone gives an empty folder rather than a cleaned blank path.
    settings.outputFolder = output.isEmpty() ? QString() : QDir::cleanPath(output);
    settings.thumbSide = ThumbSize->currentData().toInt();
    settings.copySide = CopySize->currentData().toInt();
    settings.order = static_cast<GalleryOrder>(Order->currentData().toInt());
    settings.intervalSeconds = Interval->value();
    return settings;
}

void GalleryDialog::accept()
{
    // Checked on the raw text, which OutputFolderProblem trims itself.
    const QString problem = OutputFolderProblem(photoFolder_, OutputEdit->text());
    if (!problem.isEmpty()) {
        Problem->setText(problem);
        Problem->show();
        OutputEdit->setFocus();
        // Selecting the whole text lets the user retype the folder at once.
        OutputEdit->selectAll();
        return;
    }
    QDialog::accept();
}

void GalleryDialog::Browse()
{
    // Native separators are turned back to "/" before the text is used as a start path. An empty
    // field starts at the photo folder.
    const QString typed = QDir::fromNativeSeparators(OutputEdit->text().trimmed());
    const QString start = typed.isEmpty() ? photoFolder_ : typed;
    if (const std::optional<QString> chosen = chooseFolder_(this, start)) {
        OutputEdit->setText(QDir::toNativeSeparators(QDir::cleanPath(*chosen)));
        Problem->hide();
    }
}

} // namespace tolvane::ui
