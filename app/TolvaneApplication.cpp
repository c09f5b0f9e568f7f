#include "TolvaneApplication.h"

#include "Assets.h"
#include "ErrorBox.h"
#include "Failure.h"
#include "Texts.h"
#include "Version.h"

#include <QLibraryInfo>
#include <QPainter>
#include <QPen>
#include <QProxyStyle>
#include <QStyleOption>
#include <QToolTip>
#include <QTranslator>

#ifdef _WIN32
#include <QSessionManager>
#else
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>
#endif

namespace tolvane::app {
namespace {

// Tooltips open after the pointer has rested half a second. The focus mark is drawn in
// white and black dots: the platform's blue one is lost on the window's green.
class TolvaneStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element != PE_FrameFocusRect) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        painter->save();
        const QRect mark = option->rect.adjusted(0, 0, -1, -1);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(Qt::white, 1));
        painter->drawRect(mark);
        QPen dots(Qt::black, 1, Qt::CustomDashLine);
        dots.setDashPattern({1, 1});
        painter->setPen(dots);
        painter->drawRect(mark);
        painter->restore();
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return 500;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

#ifndef _WIN32
// Written by the signal handler, read by the loop: the one thing a handler may safely do.
int signalPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
    errno = saved;
}
#endif

} // namespace

TolvaneApplication::TolvaneApplication(int& argc, char** argv) : QApplication(argc, argv), showError_(ShowErrorBox)
{
    // The application name, not a display name: Qt would append that to the window caption.
    setApplicationName(texts::ApplicationTitle.toString());
    setApplicationVersion(QString::fromLatin1(kVersion));
    setDesktopFileName(QStringLiteral("tolvane"));
    setWindowIcon(assets::ProgramIcon());
    setStyle(new TolvaneStyle);

    // The program speaks Japanese whatever the locale, Qt's dialogs and buttons included.
    // They ship beside the program on Windows and where Qt is installed on Linux.
    auto* qtTexts = new QTranslator(this);
    for (const QString& folder :
         {applicationDirPath() + QStringLiteral("/translations"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
        if (qtTexts->load(QStringLiteral("qtbase_ja"), folder)) {
            installTranslator(qtTexts);
            break;
        }
    }

    CatchTerminationSignals();
}

#ifdef _WIN32
TolvaneApplication::~TolvaneApplication() = default;

void TolvaneApplication::CatchTerminationSignals()
{
    // A window program gets no signals on Windows: a logoff or shutdown asks the session
    // to save its data instead, and the run is to stop then as on SIGTERM.
    connect(
        this, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { emit terminationRequested(); },
        Qt::DirectConnection);
}
#else
TolvaneApplication::~TolvaneApplication()
{
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

void TolvaneApplication::CatchTerminationSignals()
{
    if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the signals keep their default: the program ends at once
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        emit terminationRequested();
    });
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
#endif

bool TolvaneApplication::notify(QObject* receiver, QEvent* event)
{
    // A key press hides a shown tooltip at once, as Qt already does for a mouse press or a
    // wheel turn (outside macOS Qt's tooltip ignores keys, and QToolTip::hideText() only
    // starts a fade): its label is closed, which ends it as a mouse press does.
    if (event->type() == QEvent::KeyPress && QToolTip::isVisible()) {
        QToolTip::hideText();
        for (QWidget* window : topLevelWidgets())
            if (window->inherits("QTipLabel"))
                window->close();
    }
    if (event->type() == ui::FailureEvent::Type()) {
        const auto* failure = static_cast<ui::FailureEvent*>(event);
        showError_(ErrorBoxText(failure->Message()), failure->Detail());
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
    showError_(ErrorBoxText(FailureText(failure)), QString());
}

void UseDevicePixels()
{
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
}

} // namespace tolvane::app
