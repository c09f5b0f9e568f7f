#include "Failure.h"

#include <QCoreApplication>

namespace tolvane::ui {

QEvent::Type FailureEvent::Type()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostFailure(std::exception_ptr failure)
{
    QCoreApplication::postEvent(QCoreApplication::instance(), new FailureEvent(std::move(failure)));
}

} // namespace tolvane::ui
