#include "InputBlocker.h"

#include <QEvent>
#include <QToolTip>
#include <QWidget>

namespace tolvane::ui {
namespace {

// What the window refuses while a run lasts: everything the user can do to it but close it.
bool IsUserInput(const QEvent* event)
{
    if (event->isInputEvent())
        return true;
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
    case QEvent::InputMethod:
        return true;
    default:
        return false;
    }
}

} // namespace

void InputBlocker::Block(QWidget* form)
{
    QToolTip::hideText();
    blocked_ = form->windowHandle();
    if (blocked_)
        blocked_->installEventFilter(this);
}

void InputBlocker::Release()
{
    if (blocked_)
        blocked_->removeEventFilter(this);
    blocked_ = nullptr;
}

bool InputBlocker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == blocked_ && IsUserInput(event))
        return true;
    return QObject::eventFilter(watched, event);
}

} // namespace tolvane::ui
