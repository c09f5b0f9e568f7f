// The window's two faces. The layout is drawn for two Japanese Windows faces; where they
// are missing, IPA's Gothic faces stand in for them, narrowed to take the same room.
#pragma once

#include <QFont>
#include <QString>
#include <QStringView>

#include <initializer_list>

namespace tolvane::ui {

// Proportional: "ＭＳ Ｐゴシック" or its stand-in; Fixed: "ＭＳ ゴシック" or its stand-in.
enum class Face { Proportional, Fixed };

// The font of a face at a character height in pixels.
QFont LayoutFont(Face face, int pixels);

// The first of the families that is installed under that name, whichever of its names
// (IPA's are listed under Japanese names in a Japanese locale); empty when none is.
// Asked of fontconfig on Linux and of Windows' own font list there.
QString FirstInstalledFamily(std::initializer_list<QStringView> families);

} // namespace tolvane::ui
