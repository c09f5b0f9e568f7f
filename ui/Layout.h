// The window's fixed layout: one row per control, in the window's order. Places are
// device pixels relative to the parent's top-left corner.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QStringView>

#include <span>

namespace tolvane::ui {

class TForm1;

enum class Kind { Label, Picture, Frame, Button, RadioGroup, ProgressBar };

// Proportional: "ＭＳ Ｐゴシック" or its stand-in; Fixed: "ＭＳ ゴシック" or its stand-in.
enum class Face { Proportional, Fixed };

struct ControlRow {
    QStringView name;
    Kind kind;
    QStringView parent; // empty: the window
    QRect place;        // for an auto-sized label only its top-left corner counts
    bool visible;       // as built, before FormCreate
    int tabOrder;       // -1: none; only the order among the rows counts
    QStringView text;   // label text, button text or frame caption
    Face face;
    int fontPixels; // 0: the window's font
    bool whiteText;
    QStringView hint;
    void (TForm1::*click)(); // nullptr: a click does nothing
    bool autoSize = false;   // the label's size follows its text
    int picture = -1;        // the size picture (0 to 3) a picture control shows
};

std::span<const ControlRow> LayoutTable();

inline constexpr QSize kClientSize{384, 231};
inline constexpr int kWindowFontPixels = 12;

// The window's fonts: the faces the layout names where installed, else IPA's.
QFont LayoutFont(Face face, int pixels);

} // namespace tolvane::ui
