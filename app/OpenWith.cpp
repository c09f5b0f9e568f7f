#include "OpenWith.h"

#include "Errors.h"
#include "TForm1.h"
#include "platform/Platform.h"

#include <QFileInfo>

namespace tolvane::app {

void OpenWith(ui::TForm1& form, const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    // Several paths are most often one name that lost its quotes in a shell, so that is
    // the name the failure shows.
    const QString path = paths.join(QLatin1Char(' '));
    if (paths.size() > 1 || path.isEmpty() || !QFileInfo::exists(path))
        throw EFOpenError(path.isEmpty() ? path : QFileInfo(path).absoluteFilePath(), kNoSuchFileError);
    form.ChoosePath(path);
}

} // namespace tolvane::app
