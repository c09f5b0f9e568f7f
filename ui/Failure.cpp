#include "Failure.h"

#include <QCoreApplication>

namespace tolvane::ui {

QEvent::Type FailureEvent::Type()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostFailure(tolvane::Failure failure)
{
    QCoreApplication::postEvent(QCoreApplication::instance(), new FailureEvent(std::move(failure)));
}

void PostFailure(const std::exception_ptr& failure)
{
    PostFailure(tolvane::FailureOf(failure));
}

} // namespace tolvane::ui
