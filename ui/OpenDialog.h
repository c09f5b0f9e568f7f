// OpenDialog1: asks for one JPEG file. Behind this interface so that the window can be
// driven without a modal dialog.
#pragma once

#include <QString>

#include <memory>
#include <optional>

class QFileDialog;
class QMimeData;
class QWidget;

namespace tolvane::ui {

class OpenDialog {
public:
    virtual ~OpenDialog() = default;

    // Runs the dialog, starting from FileName(). True when the user confirmed a file;
    // FileName() is then its full path. A cancelled dialog keeps FileName() as it was.
    bool Execute(QWidget* owner);
    const QString& FileName() const { return fileName_; }
    // What a folder chosen elsewhere leaves for the next run of the dialog.
    void SetFileName(const QString& fileName) { fileName_ = fileName; }

protected:
    // The name the user chose, or nothing when the dialog was cancelled or closed.
    virtual std::optional<QString> Ask(QWidget* owner, const QString& fileName) = 0;

private:
    QString fileName_;
};

// The real dialog, modal.
class FileOpenDialog final : public OpenDialog {
protected:
    std::optional<QString> Ask(QWidget* owner, const QString& fileName) override;
};

// The first local file or folder among dragged items, when it exists; empty otherwise:
// what a drop onto the window chooses the folder by.
QString DroppedPath(const QMimeData* data);

// An existing JPEG file (by its extension, in any case) or folder: what the window
// chooses a folder by, from the dialog or a drop.
bool IsPhotoOrFolder(const QString& path);

// The dialog FileOpenDialog runs, set up to open in the folder of fileName with that file
// named (the defaults when it is empty).
std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* owner, const QString& fileName);

} // namespace tolvane::ui
