// Which families are installed, asked of Windows through Qt.
#include "Fonts.h"

#include <QFontDatabase>

namespace tolvane::ui {

QString FirstInstalledFamily(std::initializer_list<QStringView> families)
{
    // Windows lists a font under its localised name and resolves its English one as an
    // alias, which hasFamily() follows: either name finds it.
    for (const QStringView family : families)
        if (QFontDatabase::hasFamily(family.toString()))
            return family.toString();
    return {};
}

} // namespace tolvane::ui
