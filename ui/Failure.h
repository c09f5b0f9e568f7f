// Failures of handlers on their way to the application's error box. A handler that
// fails inside a widget's event code must not unwind through Qt, which is built without
// exception support; its failure is posted to the application and shown from there.
#pragma once

#include "Errors.h"

#include <QEvent>

#include <exception>

namespace tolvane::ui {

class FailureEvent : public QEvent {
public:
    explicit FailureEvent(tolvane::Failure failure) : QEvent(Type()), failure_(std::move(failure)) {}
    static QEvent::Type Type();
    const tolvane::Failure& Value() const { return failure_; }

private:
    tolvane::Failure failure_;
};

// Posts the failure to the application object, which shows it.
void PostFailure(tolvane::Failure failure);
void PostFailure(const std::exception_ptr& failure);

} // namespace tolvane::ui
