#include "Failure.h"

#include <QCoreApplication>

namespace tolvane::ui {

QEvent::Type FailureEvent::Type()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostFailure(const tolvane::Failure& failure)
{
    QCoreApplication::postEvent(QCoreApplication::instance(), new FailureEvent(tolvane::FailureText(failure)));
}

void PostFailure(const std::exception_ptr& failure)
{
    PostFailure(tolvane::FailureOf(failure));
}

void ShowFailureMessage(const QString& message)
{
    FailureEvent event(message);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
}

} // namespace tolvane::ui
