#include "TolvaneApplication.h"

#include "Assets.h"
#include "ErrorBox.h"
#include "Failure.h"
#include "Texts.h"

#include <QProxyStyle>

namespace tolvane::app {
namespace {

// Tooltips open after the pointer has rested half a second.
class TolvaneStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return 500;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

TolvaneApplication::TolvaneApplication(int& argc, char** argv) : QApplication(argc, argv), showError_(ShowErrorBox)
{
    // The application name, not a display name: Qt would append that to the window caption.
    setApplicationName(texts::ApplicationTitle.toString());
    setDesktopFileName(QStringLiteral("tolvane"));
    setWindowIcon(assets::ProgramIcon());
    setStyle(new TolvaneStyle);
}

bool TolvaneApplication::notify(QObject* receiver, QEvent* event)
{
    if (event->type() == ui::FailureEvent::Type()) {
        ShowFailure(static_cast<ui::FailureEvent*>(event)->Value());
        return true;
    }
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowFailure(FailureOf(std::current_exception()));
        return false;
    }
}

void TolvaneApplication::Guarded(const std::function<void()>& work)
{
    try {
        work();
    } catch (...) {
        ShowFailure(FailureOf(std::current_exception()));
    }
}

void TolvaneApplication::ShowFailure(const tolvane::Failure& failure)
{
    showError_(ErrorBoxText(FailureText(failure)));
}

void UseDevicePixels()
{
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
}

} // namespace tolvane::app
