#include "Fonts.h"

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

} // namespace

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
