// tolvane: the window program.

#include "Placement.h"
#include "TForm1.h"
#include "TolvaneApplication.h"

#include <QScreen>

int main(int argc, char** argv)
{
    tolvane::app::UseDevicePixels();

    // The program reads no command line: Qt is given the program's name only.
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

    app.exec();
    return 0;
}
