/*
 * Failures are turned into FailureEvents for the application object: PostFailure queues one to be
 * handled later, while ShowFailureMessage delivers one at once and returns only when it was
 * handled.
 */
#include "Failure.h"

#include <QCoreApplication>

namespace tolvane::ui {

QEvent::Type FailureEvent::Type()
{
    // Registered on the first call only, so every FailureEvent carries the same type.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostFailure(const tolvane::Failure& failure, const QString& detail)
{
    QCoreApplication::postEvent(QCoreApplication::instance(), new FailureEvent(tolvane::FailureText(failure), detail));
}

void PostFailure(const std::exception_ptr& failure)
{
    PostFailure(tolvane::FailureOf(failure));
}

void ShowFailureMessage(const QString& message, const QString& detail)
{
    FailureEvent event(message, detail);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
}

} // namespace tolvane::ui
