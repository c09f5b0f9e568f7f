// The window's fixed layout: one row per control, in the window's order. Places are
// device pixels relative to the parent's top-left corner.
#pragma once

#include "Fonts.h"

#include <QHash>
#include <QRect>
#include <QSize>
#include <QStringView>

#include <functional>
#include <span>

class QAction;
class QLabel;
class QMenu;
class QWidget;

namespace tolvane::ui {

enum class Kind { Label, Lines, Picture, Frame, Button, RadioGroup, ProgressBar };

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

// The controls of the table made on the window `form`, as the table places, names and
// words them, by name; Qt's parent tree owns them. Labels and pictures lie behind their
// windowed siblings, and the tab order is the table's.
QHash<QStringView, QWidget*> BuildLayout(QWidget* form);

// An auto-sized label: as wide as its text and one line high.
void FitToText(QLabel* label);

// The window's context menu, with its one entry: building a gallery.
QMenu* BuildContextMenu(QWidget* form, QAction*& gallery);

// Calls onClick, in receiver's thread and lifetime, when the control (a button, a frame
// or a picture of the table) is clicked.
void ConnectClick(QWidget* control, QObject* receiver, const std::function<void()>& onClick);

} // namespace tolvane::ui
