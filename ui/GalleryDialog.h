// The gallery builder's settings, asked for before a build: where the gallery goes, its
// image sizes, the order of its photos and the slide show's pace. An output folder that would put the gallery in
// the photo folder, or the photo folder in it, is refused here and the dialog stays open.
#pragma once

#include "gallery/Gallery.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace tolvane::ui {

struct GallerySettings {
    QString outputFolder; // absolute, cleaned
    int thumbSide = 160;
    int copySide = 800;
    GalleryOrder order = GalleryOrder::Name;
    int intervalSeconds = 5;
};

class GalleryDialog : public QDialog {
    Q_OBJECT
public:
    GalleryDialog(const QString& photoFolder, QWidget* parent);

    // What was chosen; complete once the dialog was accepted.
    GallerySettings Settings() const;

    // Asks for a folder, starting at `start`; nothing when the user cancelled. A folder
    // chooser unless replaced.
    using FolderChooser = std::function<std::optional<QString>(QWidget* owner, const QString& start)>;
    void SetFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }

    // OK: accepted only with a usable output folder; otherwise the reason is shown.
    void accept() override;

    QLineEdit* OutputEdit = nullptr;
    QPushButton* BrowseButton = nullptr;
    QComboBox* ThumbSize = nullptr;
    QComboBox* CopySize = nullptr;
    QComboBox* Order = nullptr;
    QSpinBox* Interval = nullptr;
    QLabel* Problem = nullptr; // the reason an output folder was refused
    QDialogButtonBox* Buttons = nullptr;

private:
    void Browse();

    QString photoFolder_;
    FolderChooser chooseFolder_;
};

// Beside the photo folder, named after it: the first of "<name>-gallery", "<name>-gallery2",
// ... that can take a gallery. Empty when the photo folder has no parent to put it in.
QString DefaultGalleryFolder(const QString& photoFolder);

// Why a gallery cannot go to outputFolder, in the dialog's words; empty when it can.
QString OutputFolderProblem(const QString& photoFolder, const QString& outputFolder);

} // namespace tolvane::ui
