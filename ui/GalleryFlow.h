// The gallery as the window builds it: the build's options from the dialog's settings,
// and at the build's end the photos it left out, in one box, then the offer to open it.
#pragma once

#include "Errors.h"
#include "GalleryDialog.h"
#include "gallery/Gallery.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

class QWidget;

namespace tolvane::ui {

// Shows a built gallery's first page in the user's browser; false when it could not.
using PageOpener = std::function<bool(const QUrl& page)>;

// The dialog that asks for a gallery's settings, open over owner (a window-modal sheet
// that deletes itself when closed); onAccepted gets the settings it was confirmed with.
GalleryDialog* OpenGalleryDialog(QWidget* owner, const QString& photoFolder,
                                 const std::function<void(const GallerySettings&)>& onAccepted);

GalleryOptions OptionsOf(const GallerySettings& settings);

// After a build that went through: the gallery is there, but without the photos it left
// out, which one error box lists first. Then asks whether to open its index page, and
// says so when the browser could not be started.
void ShowBuiltGallery(QWidget* owner, const QString& galleryFolder, const std::vector<Failure>& skipped,
                      const PageOpener& openPage);

} // namespace tolvane::ui
