// The application object: its title and icon, Qt's own texts in Japanese, tooltips, the
// catch-all that shows every failure escaping a handler in the error box and lets the
// loop go on, and SIGTERM and SIGINT (on Windows the end of the session) turned into a
// request to stop.
#pragma once

#include "Errors.h"

#include <QApplication>

#include <exception>
#include <functional>

namespace tolvane::app {

class TolvaneApplication : public QApplication {
    Q_OBJECT
public:
    TolvaneApplication(int& argc, char** argv);
    ~TolvaneApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // Runs work under the same catch-all as the dispatch of an event.
    void Guarded(const std::function<void()>& work);

    // Where failures are shown: the error box unless replaced (tests capture the texts).
    using ErrorShower = std::function<void(const QString& text, const QString& detail)>;
    void SetErrorShower(ErrorShower shower) { showError_ = std::move(shower); }

signals:
    // SIGTERM or SIGINT arrived (a logout, Ctrl+C): the program is to stop and end.
    void terminationRequested();

private:
    void ShowFailure(const tolvane::Failure& failure);
    void CatchTerminationSignals();

    ErrorShower showError_;
};

// One layout pixel is one device pixel on every screen, whatever the desktop's scale: how
// the tests and the benchmarks see the window. Call before the application object exists.
void UseDevicePixels();

} // namespace tolvane::app
