// The window's fixed layout: one row per control, in the window's order. Places are
// device pixels relative to the parent's top-left corner.
#pragma once

#include "Fonts.h"

#include <QRect>
#include <QSize>
#include <QStringView>

#include <span>

namespace tolvane::ui {

enum class Kind { Label, Picture, Frame, Button, RadioGroup, ProgressBar };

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
    bool autoSize = false; // the label's size follows its text
    int picture = -1;      // the size picture (0 to 3) a picture control shows
};

std::span<const ControlRow> LayoutTable();

inline constexpr QSize kClientSize{384, 231};
inline constexpr int kWindowFontPixels = 12;

} // namespace tolvane::ui
