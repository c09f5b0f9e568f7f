/*
 * Hints are kept as dynamic properties on each widget. For a tooltip request, ShowTooltip finds
 * the control under the pointer and climbs past controls marked to leave their hint to their
 * parent. It then takes the first non-empty hint from there up to the window.
 */
#include "Hints.h"

#include <QToolTip>
#include <QVariant>
#include <QWidget>

namespace tolvane::ui {
namespace {

constexpr int kTooltipShowMs = 2500;
constexpr const char* kHintProperty = "tolvaneHint";
constexpr const char* kParentHintProperty = "tolvaneParentHint";

} // namespace

void SetHint(QWidget* control, QStringView hint)
{
    control->setProperty(kHintProperty, hint.toString());
}

QString Hint(const QWidget* control)
{
    return control->property(kHintProperty).toString();
}

void LeaveHintToParent(QWidget* control)
{
    control->setProperty(kParentHintProperty, true);
}

QWidget* ControlAt(QWidget* window, QPoint pos)
{
    QWidget* control = window->childAt(pos);
    return control ? control : window;
}

QWidget* HintOwner(QWidget* control)
{
    // Stops at the window even when the window is marked, so the owner is never above it.
    while (control && !control->isWindow() && control->property(kParentHintProperty).toBool())
        control = control->parentWidget();
    return control;
}

QString HintText(const QWidget* owner)
{
    for (const QWidget* control = owner; control; control = control->parentWidget()) {
        const QString hint = Hint(control);
        if (!hint.isEmpty())
            return hint.section(QLatin1Char('|'), 0, 0);
        if (control->isWindow())
            break;
    }
    return {};
}

void ShowTooltip(QWidget* window, QPoint pos, QPoint globalPos)
{
    QWidget* owner = HintOwner(ControlAt(window, pos));
    const QString text = HintText(owner);
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(globalPos, text, owner, owner->rect(), kTooltipShowMs);
}

} // namespace tolvane::ui
