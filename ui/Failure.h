// Failures of handlers on their way to the application's error box. A handler that
// fails inside a widget's event code must not unwind through Qt, which is built without
// exception support; its failure is posted to the application and shown from there.
#pragma once

#include "Errors.h"

#include <QEvent>
#include <QString>

#include <exception>

namespace tolvane::ui {

// The message the error box is to show, without the full stop the box adds, and the
// detail below it (what the message means, where the run stands; may be empty).
class FailureEvent : public QEvent {
public:
    explicit FailureEvent(QString message, QString detail = {})
        : QEvent(Type()), message_(std::move(message)), detail_(std::move(detail))
    {
    }
    static QEvent::Type Type();
    const QString& Message() const { return message_; }
    const QString& Detail() const { return detail_; }

private:
    QString message_;
    QString detail_;
};

// Posts the failure to the application object, which shows it.
void PostFailure(const tolvane::Failure& failure, const QString& detail = {});
void PostFailure(const std::exception_ptr& failure);

// Shows the message in the application's error box now; returns once it was closed.
void ShowFailureMessage(const QString& message, const QString& detail = {});

// handler, as Qt is to call it: a failure is posted, never thrown back into Qt.
template <typename Handler>
auto Guarded(Handler handler)
{
    return [handler] {
        try {
            handler();
        } catch (...) {
            PostFailure(std::current_exception());
        }
    };
}

} // namespace tolvane::ui
