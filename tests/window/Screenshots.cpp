// tolvane-screenshots: the README's pictures of the window, taken from a real X server
// (scripts/screenshots.sh runs it on Xvfb): at start, during a run, finished, the context
// menu and the gallery dialog, and the error box over the window.
//
//   tolvane-screenshots OUTPUT_FOLDER [SUFFIX]
//
// Under QT_SCALE_FACTOR the window is shot at that scale, its files named with SUFFIX
// (window@2x.png, ...); otherwise one layout pixel is one screen pixel.

#include "GalleryDialog.h"
#include "OpenDialog.h"
#include "Placement.h"
#include "TForm1.h"
#include "TolvaneApplication.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

using namespace tolvane;

// Confirms one file of the given folder.
class FolderDialog final : public ui::OpenDialog {
public:
    QString answer;

protected:
    std::optional<QString> Ask(QWidget*, const QString&) override { return answer; }
};

void Settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(60);
    }
}

bool Save(const QRect& area, const QString& path)
{
    Settle();
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    const bool saved = shot.save(path, "PNG");
    std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

void WritePhotos(const QString& folder, int count, int bad)
{
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/photo-%1.jpg").arg(i + 1, 2, 10, QLatin1Char('0'));
        if (i == bad) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write("not a JPEG");
            continue;
        }
        QImage image(1600, 1200, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 0, 1200);
        sky.setColorAt(0, QColor(70, 130, 200));
        sky.setColorAt(1, QColor(220, 200, 120));
        painter.fillRect(image.rect(), sky);
        painter.end();
        image.save(path, "JPEG", 90);
    }
}

// Passes the run on, holding it at one photo's turn while `atTurn` runs on the window's thread.
class Holder final : public RunObserver {
public:
    Holder(RunObserver& window, QObject& context, std::size_t at, std::function<void()> atTurn)
        : window_(window), context_(context), at_(at), atTurn_(std::move(atTurn))
    {
    }
    void PhotoTurn(std::size_t index) override
    {
        window_.PhotoTurn(index);
        if (index == at_)
            QMetaObject::invokeMethod(&context_, atTurn_, Qt::BlockingQueuedConnection);
    }
    void PhotoWritten(std::size_t index) override { window_.PhotoWritten(index); }

private:
    RunObserver& window_;
    QObject& context_;
    std::size_t at_;
    std::function<void()> atTurn_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fputs("usage: tolvane-screenshots OUTPUT_FOLDER [SUFFIX]\n", stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        app::UseDevicePixels();
    const QString suffix = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    char name[] = "tolvane";
    char* qtArgv[] = {name, nullptr};
    int qtArgc = 1;
    app::TolvaneApplication app(qtArgc, qtArgv);
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const auto File = [&](const char* shot) {
        return out + u'/' + QLatin1String(shot) + suffix + QStringLiteral(".png");
    };
    QTemporaryDir photos;

    ui::TForm1 form;
    auto dialog = std::make_unique<FolderDialog>();
    FolderDialog* folderDialog = dialog.get();
    form.OpenDialog1 = std::move(dialog);
    form.FormCreate();
    form.move(app::CentredPlace(form.size(), QGuiApplication::primaryScreen()->virtualSize()));
    form.show();
    const QRect window = form.geometry();
    bool ok = Save(window, File("window"));

    // A run held at its fourth photo of six, then let go to its end.
    WritePhotos(photos.path(), 6, -1);
    folderDialog->answer = photos.filePath(QStringLiteral("photo-01.jpg"));
    form.SelectFolderClick();
    form.SetRunFunction([&](const QString& folder, const PhotoList& list, int longSide, RunObserver& observer,
                            const RunOptions& options) {
        Holder holder(observer, form, 3, [&] { ok = Save(window, File("window-running")) && ok; });
        return RunResize(folder, list, longSide, holder, options);
    });
    {
        QSignalSpy ended(&form, &ui::TForm1::runEnded);
        form.Button3Click();
        ok = ended.wait(60'000) && ok;
    }
    ok = Save(window, File("window-finished")) && ok;

    // The context menu as the menu key opens it, and the gallery dialog it leads to.
    form.activateWindow();
    form.PopUpMenu(form.mapToGlobal(QPoint(230, 100)), true);
    ok = Save(window.united(form.PopupMenu1->geometry()), File("window-menu")) && ok;
    form.PopupMenu1->hide();
    form.MenuGalleryClick();
    if (ui::GalleryDialog* gallery = form.GalleryDialog1) {
        Settle();
        ok = Save(window.united(gallery->frameGeometry()).adjusted(-8, -8, 8, 8), File("window-gallery")) && ok;
        gallery->reject();
    } else {
        ok = false;
    }

    // A photo that is no JPEG: the error box over the window.
    QTemporaryDir broken;
    WritePhotos(broken.path(), 3, 1);
    folderDialog->answer = broken.filePath(QStringLiteral("photo-01.jpg"));
    form.SelectFolderClick();
    form.SetRunFunction([](const QString& folder, const PhotoList& list, int longSide, RunObserver& observer,
                           const RunOptions& options) { return RunResize(folder, list, longSide, observer, options); });
    QTimer poll;
    poll.callOnTimeout([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll.stop();
        ok = Save(window.united(box->frameGeometry()).adjusted(-8, -8, 8, 8), File("window-error")) && ok;
        box->accept();
    });
    poll.start(100);
    {
        QSignalSpy ended(&form, &ui::TForm1::runEnded);
        form.Button3Click();
        ok = ended.wait(60'000) && ok;
        // The failure reaches the box through the loop; the box's own loop ends when it is shot.
        QTimer::singleShot(5'000, &app, [&] {
            ok = false;
            QApplication::closeAllWindows();
        });
        while (poll.isActive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return ok ? 0 : 1;
}
