// Tooltips: which control the pointer is over, which control owns the tooltip there,
// and the text it shows. The window's hint is the fallback of every control without
// one of its own, so the guidance follows the window's state.
#pragma once

#include <QPoint>
#include <QString>
#include <QStringView>

class QWidget;

namespace tolvane::ui {

void SetHint(QWidget* control, QStringView hint);
QString Hint(const QWidget* control);

// The control's tooltip is its parent's (the items of a radio group).
void LeaveHintToParent(QWidget* control);

// The topmost visible control at pos (window coordinates), labels and pictures included;
// the window itself where no control is.
QWidget* ControlAt(QWidget* window, QPoint pos);

// The control whose tooltip shows over control.
QWidget* HintOwner(QWidget* control);

// The owner's hint, or else its nearest ancestor's non-empty one, up to the window;
// only the part before a first "|". Empty: no tooltip.
QString HintText(const QWidget* owner);

// Shows, for a tooltip request at pos (window coordinates; globalPos on the screen), the
// tooltip of the control there for a few seconds, or hides the one shown.
void ShowTooltip(QWidget* window, QPoint pos, QPoint globalPos);

} // namespace tolvane::ui
