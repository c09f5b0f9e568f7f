// The window during a run: it looks as it did and still closes, but takes no input. Its
// platform window drops input before any control sees it, so nothing is greyed out and
// the keyboard focus stays where it was.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

class QWidget;

namespace tolvane::ui {

class InputBlocker : public QObject {
public:
    // From now on the window of `form` takes no input (nor shows tooltips).
    void Block(QWidget* form);
    // It takes input again.
    void Release();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWindow> blocked_;
};

} // namespace tolvane::ui
