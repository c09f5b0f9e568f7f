#include "OpenDialog.h"

#include "Texts.h"

#include <QFileDialog>
#include <QFileInfo>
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
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return dialog->selectedFiles().constFirst();
}

std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* owner, const QString& fileName)
{
    auto dialog = std::make_unique<QFileDialog>(owner);
    // Qt's own dialog: the native ones may match the patterns by case or refuse a name
    // that does not exist, and the folder is all that a chosen name is used for.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::AnyFile);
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
