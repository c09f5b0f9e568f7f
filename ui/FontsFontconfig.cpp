// Which families are installed, asked of fontconfig.
#include "Fonts.h"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace tolvane::ui {
namespace {

bool FontCarriesFamily(FcPattern* font, const QByteArray& family)
{
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i)
        if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family.constData())) == 0)
            return true;
    return false;
}

} // namespace

QString FirstInstalledFamily(std::initializer_list<QStringView> families)
{
    if (!FcInit())
        return {};
    for (const QStringView family : families) {
        const QByteArray utf8 = family.toUtf8();
        const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(
            FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, utf8.constData(), nullptr), FcPatternDestroy);
        if (!pattern)
            continue;
        FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
        FcDefaultSubstitute(pattern.get());
        FcResult result = FcResultNoMatch;
        const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(
            FcFontMatch(nullptr, pattern.get(), &result), FcPatternDestroy);
        // The best match is some font whatever was asked (aliases map the Windows names onto
        // whatever is there): only a font that carries the name itself is that family.
        if (match && FontCarriesFamily(match.get(), utf8))
            return family.toString();
    }
    return {};
}

} // namespace tolvane::ui
