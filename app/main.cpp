// tolvane: the window program.

#include "OpenWith.h"
#include "Placement.h"
#include "TForm1.h"
#include "TolvaneApplication.h"

#include <QFile>
#include <QScreen>
#include <QStringList>

int main(int argc, char** argv)
{
    // The layout is in logical pixels: Qt scales it, its fonts and its dialogs to the
    // desktop's scale (QT_SCALE_FACTOR, Xft.dpi, each Windows monitor's DPI).
    // Qt is given the program's name only: every argument is a path to open, even one that
    // looks like one of Qt's options.
    char fallbackName[] = "tolvane";
    char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    int qtArgc = 1;
    tolvane::app::TolvaneApplication app(qtArgc, qtArgv);

    tolvane::ui::TForm1 Form1;
    app.Guarded([&] { Form1.FormCreate(); });
    // Stopped from outside, the program ends as a confirmed close does, without asking.
    QObject::connect(&app, &tolvane::app::TolvaneApplication::terminationRequested, &Form1,
                     &tolvane::ui::TForm1::StopAndClose);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        Form1.move(tolvane::app::CentredPlace(Form1.frameGeometry().size(), screen->virtualSize()));
    Form1.show();

    // After the show, so that an error box about the paths opens over the window.
    QStringList paths;
    for (int i = 1; i < argc; ++i)
        paths << QFile::decodeName(argv[i]);
    app.Guarded([&] { tolvane::app::OpenWith(Form1, paths); });

    app.exec();
    return 0;
}
