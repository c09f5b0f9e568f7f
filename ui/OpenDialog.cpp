#include "OpenDialog.h"

#include "Texts.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>

namespace tolvane::ui {

bool OpenDialog::Execute(QWidget* owner)
{
    const std::optional<QString> chosen = Ask(owner, fileName_);
    if (!chosen || chosen->isEmpty())
        return false;
    fileName_ = QFileInfo(*chosen).absoluteFilePath();
    return true;
}

std::optional<QString> FileOpenDialog::Ask(QWidget* owner, const QString& fileName)
{
    const std::unique_ptr<QFileDialog> dialog = MakeFileDialog(owner, fileName);
    // A name typed in full may still be no JPEG file: the dialog stays open for another.
    for (;;) {
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            return std::nullopt;
        const QString chosen = dialog->selectedFiles().constFirst();
        if (IsPhotoOrFolder(chosen))
            return chosen;
        QMessageBox::information(dialog.get(), texts::ApplicationTitle.toString(), texts::ChooseJpegText.toString());
    }
}

bool IsPhotoOrFolder(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    const QString suffix = info.suffix().toLower();
    return info.isFile() && (suffix == u"jpg" || suffix == u"jpeg");
}

std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* owner, const QString& fileName)
{
    auto dialog = std::make_unique<QFileDialog>(owner);
    // Qt's own dialog: the native ones may match the patterns by case or refuse a name
    // that does not exist, and the folder is all that a chosen name is used for.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile); // a name that is not there lists nothing useful
    dialog->setNameFilter(QStringLiteral("%1 (%2)").arg(texts::JpegFilterName, texts::JpegFilterPatterns));
    if (!fileName.isEmpty()) {
        const QFileInfo file(fileName);
        dialog->setDirectory(file.absolutePath());
        dialog->selectFile(file.fileName());
    }
    return dialog;
}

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

} // namespace tolvane::ui
