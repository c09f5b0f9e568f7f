/*
 * Connects the gallery dialog to the build and its aftermath. OpenGalleryDialog shows a
 * window-modal dialog that deletes itself when closed and hands the accepted settings to the
 * caller. OptionsOf converts those settings into build options. ShowBuiltGallery lists any skipped
 * photos in one error box, then offers to open the index page through the given opener.
 */
#include "GalleryFlow.h"

#include "Failure.h"
#include "Questions.h"
#include "Texts.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <algorithm>

namespace tolvane::ui {
namespace {

void ShowSkippedPhotos(const std::vector<Failure>& skipped)
{
    // At most ten skipped photos are named, each by file name and reason. With 13 skipped, ten
    // lines follow and the closing line counts 3 more.
    constexpr std::size_t kListed = 10;
    QString text = texts::GallerySkippedText.toString();
    for (std::size_t i = 0; i < std::min(skipped.size(), kListed); ++i)
        text += u'\n' + QFileInfo(skipped[i].path).fileName() + QStringLiteral(": ") + FailureText(skipped[i]);
    if (skipped.size() > kListed)
        text += u'\n' + texts::GallerySkippedMore.toString().arg(skipped.size() - kListed);
    // ShowFailureMessage returns only after the box is closed, so the open question comes after
    // it.
    ShowFailureMessage(text);
}

} // namespace

GalleryDialog* OpenGalleryDialog(QWidget* owner, const QString& photoFolder,
                                 const std::function<void(const GallerySettings&)>& onAccepted)
{
    auto* dialog = new GalleryDialog(photoFolder, owner);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // owner is the connection's context, so the callback no longer runs once owner is destroyed.
    QObject::connect(dialog, &QDialog::accepted, owner, [dialog, onAccepted] { onAccepted(dialog->Settings()); });
    dialog->open();
    return dialog;
}

GalleryOptions OptionsOf(const GallerySettings& settings)
{
    GalleryOptions options;
    options.thumbSide = settings.thumbSide;
    options.copySide = settings.copySide;
    options.order = settings.order;
    // Seconds become milliseconds: the default 5 gives 5000.
    options.intervalMs = settings.intervalSeconds * 1000;
    return options;
}

void ShowBuiltGallery(QWidget* owner, const QString& galleryFolder, const std::vector<Failure>& skipped,
                      const PageOpener& openPage)
{
    if (!skipped.empty())
        ShowSkippedPhotos(skipped);
    const QString index = QDir(galleryFolder).filePath(QStringLiteral("index.html"));
    if (MakeOpenGalleryQuestion(owner, index)->exec() != QMessageBox::Yes)
        return;
    if (!openPage(QUrl::fromLocalFile(index)))
        QMessageBox::warning(owner, texts::ApplicationTitle.toString(),
                             texts::BrowserFailed.toString() + QLatin1Char('\n') + QDir::toNativeSeparators(index));
}

} // namespace tolvane::ui
