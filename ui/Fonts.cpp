#include "Fonts.h"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace tolvane::ui {
namespace {

// IPA's proportional kana and the arrow are wider than the designed faces': at full width
// the folder prompt with its arrow would run under the folder button.
constexpr int kStandInStretch = 90;

struct FaceChoice {
    QString family;
    bool standIn = false;
};

FaceChoice Choose(QStringView designed, QStringView standIn)
{
    const QString found = FirstInstalledFamily({designed, standIn});
    if (found == designed)
        return {found, false};
    // Neither installed: the stand-in's name still lets the font system pick its nearest.
    return {standIn.toString(), true};
}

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

QFont LayoutFont(Face face, int pixels)
{
    static const FaceChoice proportional = Choose(u"ＭＳ Ｐゴシック", u"IPAPGothic");
    static const FaceChoice fixed = Choose(u"ＭＳ ゴシック", u"IPAGothic");
    const FaceChoice& choice = face == Face::Fixed ? fixed : proportional;
    QFont font(choice.family);
    font.setPixelSize(pixels);
    font.setStyleHint(face == Face::Fixed ? QFont::TypeWriter : QFont::SansSerif);
    // The fixed face's cells are as wide as the designed one's; only proportional text runs long.
    if (choice.standIn && face == Face::Proportional)
        font.setStretch(kStandInStretch);
    return font;
}

} // namespace tolvane::ui
