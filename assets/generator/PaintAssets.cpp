// Paints the window's four size pictures, the program icon (also as the Windows
// program's icon file) and the desktop's icons, and
// writes them into the folder given as the only argument. Run it by hand after changing a picture; its
// output is committed, so a build never depends on it.
//
// The pictures are encoded with libjpeg directly, because each has a fixed size,
// chroma sampling and marker set that an image writer does not let one choose.

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QPolygon>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace {

enum class Chroma { Halved, HalvedHorizontally }; // 4:2:0, 4:2:2

struct PictureKind {
    const char* file;
    int width;
    int height;
    Chroma chroma;
    bool exif; // an Exif header instead of JFIF, and restart markers after every MCU row
};

constexpr PictureKind kPictures[] = {
    {"size-160.jpg", 459, 398, Chroma::Halved, false},
    {"size-320.jpg", 640, 480, Chroma::HalvedHorizontally, true},
    {"size-512.jpg", 640, 480, Chroma::HalvedHorizontally, true},
    {"size-800.jpg", 480, 408, Chroma::Halved, false},
};

// A sky, a sun, two hills and a red-roofed house: bold shapes that still read at 20 × 15.
QImage PaintScene(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(width / 100.0, height / 100.0);

    QLinearGradient sky(0, 0, 0, 60);
    sky.setColorAt(0, QColor(70, 140, 230));
    sky.setColorAt(1, QColor(190, 225, 250));
    painter.fillRect(QRectF(0, 0, 100, 100), sky);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 210, 40));
    painter.drawEllipse(QPointF(76, 22), 12, 12);

    painter.setBrush(QColor(60, 150, 60));
    painter.drawEllipse(QRectF(-40, 52, 120, 80));
    painter.setBrush(QColor(30, 115, 45));
    painter.drawEllipse(QRectF(35, 60, 110, 70));

    painter.setBrush(QColor(245, 235, 215));
    painter.drawRect(QRectF(18, 56, 24, 20));
    painter.setBrush(QColor(200, 45, 40));
    painter.drawPolygon(QPolygonF({QPointF(14, 57), QPointF(30, 42), QPointF(46, 57)}));
    painter.setBrush(QColor(110, 70, 40));
    painter.drawRect(QRectF(27, 64, 6, 12));
    return image;
}

bool WriteJpeg(const QImage& image, const PictureKind& kind, const QString& path)
{
    FILE* out = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!out)
        return false;

    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr); // a failure here ends this tool with libjpeg's message
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);

    cinfo.image_width = static_cast<JDIMENSION>(image.width());
    cinfo.image_height = static_cast<JDIMENSION>(image.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = kind.chroma == Chroma::Halved ? 2 : 1;
    if (kind.exif) {
        cinfo.write_JFIF_header = FALSE;
        cinfo.restart_in_rows = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);

    if (kind.exif) {
        // A big-endian TIFF header and one IFD holding only Orientation = 1 (upright).
        static const JOCTET exif[] = {'E',  'x',  'i', 'f', 0, 0,                   //
                                      'M',  'M',  0,   42,  0, 0, 0, 8,             //
                                      0,    1,                                      //
                                      0x01, 0x12, 0,   3,   0, 0, 0, 1, 0, 1, 0, 0, //
                                      0,    0,    0,   0};
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif, sizeof exif);
    }

    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<JSAMPROW>(image.constScanLine(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(out) == 0;
}

// The icon: a framed landscape with a resize arrow, in sixteen colours and a mask,
// drawn pixel-exact for each size rather than scaled.
QImage PaintIcon(int size)
{
    const QList<QRgb> colours = {
        qRgba(0, 0, 0, 0),  qRgb(0, 0, 0),       qRgb(255, 255, 255), qRgb(0, 128, 0),
        qRgb(0, 255, 0),    qRgb(128, 128, 128), qRgb(70, 140, 230),  qRgb(190, 225, 250),
        qRgb(255, 210, 40), qRgb(200, 45, 40),   qRgb(30, 115, 45),   qRgb(245, 235, 215),
        qRgb(0, 0, 128),    qRgb(192, 192, 192), qRgb(128, 0, 0),     qRgb(255, 255, 0),
    };
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(size / 32.0, size / 32.0);
    painter.setPen(Qt::NoPen);

    painter.setBrush(QColor(0, 0, 0));
    painter.drawRect(1, 3, 30, 26);
    painter.setBrush(QColor(255, 255, 255));
    painter.drawRect(2, 4, 28, 24);
    painter.setBrush(QColor(70, 140, 230));
    painter.drawRect(4, 6, 24, 12);
    painter.setBrush(QColor(190, 225, 250));
    painter.drawRect(4, 12, 24, 6);
    painter.setBrush(QColor(255, 210, 40));
    painter.drawEllipse(20, 7, 6, 6);
    painter.setBrush(QColor(0, 128, 0));
    painter.drawRect(4, 18, 24, 8);
    painter.setBrush(QColor(30, 115, 45));
    painter.drawPolygon(QPolygon({QPoint(4, 18), QPoint(12, 12), QPoint(20, 18)}));
    painter.setBrush(QColor(200, 45, 40));
    painter.drawPolygon(QPolygon({QPoint(14, 30), QPoint(30, 30), QPoint(30, 14)}));
    painter.setBrush(QColor(255, 255, 255));
    painter.drawPolygon(QPolygon({QPoint(20, 28), QPoint(28, 28), QPoint(28, 20)}));
    painter.end();

    return image.convertToFormat(QImage::Format_Indexed8, colours, Qt::ThresholdDither | Qt::AvoidDither);
}

// The desktop's icon: the program icon's framed landscape and resize corner in full
// colour, laid out anew for each size so that its straight edges fall on whole pixels and
// its detail suits the size (no sun at 16 pixels, a shadow from 48 on).
void PaintDesktopIcon(QPainter& painter, int size)
{
    const auto at = [size](double unit) { return std::round(unit * size / 32.0); };
    const double line = std::max(1.0, at(1));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    const QRectF frame(QPointF(at(1), at(3)), QPointF(at(31), at(29)));
    const double round = size >= 48 ? size / 48.0 : 0;
    if (size >= 48) {
        painter.setBrush(QColor(0, 0, 0, 60));
        painter.drawRoundedRect(frame.translated(line, line), round, round);
    }
    painter.setBrush(QColor(40, 40, 40));
    painter.drawRoundedRect(frame, round, round);
    const QRectF mat = frame.adjusted(line, line, -line, -line);
    painter.setBrush(QColor(255, 255, 255));
    painter.drawRect(mat);

    const double margin = std::max(1.0, at(1.5));
    const QRectF picture = mat.adjusted(margin, margin, -margin, -margin);
    const double horizon = picture.top() + std::round(picture.height() * 0.6);
    QLinearGradient sky(0, picture.top(), 0, horizon);
    sky.setColorAt(0, QColor(70, 140, 230));
    sky.setColorAt(1, QColor(190, 225, 250));
    painter.setBrush(sky);
    painter.drawRect(QRectF(picture.topLeft(), QPointF(picture.right(), horizon)));

    if (size >= 24) {
        painter.setBrush(QColor(255, 210, 40));
        const double radius = picture.height() * 0.13;
        painter.drawEllipse(QPointF(picture.left() + picture.width() * 0.72, picture.top() + picture.height() * 0.27),
                            radius, radius);
    }

    painter.save();
    painter.setClipRect(picture);
    painter.setBrush(QColor(30, 115, 45));
    painter.drawEllipse(QRectF(picture.left() - picture.width() * 0.1, horizon - picture.height() * 0.22,
                               picture.width() * 0.75, picture.height() * 0.6));
    painter.setBrush(QColor(0, 128, 0));
    painter.drawRect(QRectF(QPointF(picture.left(), horizon), picture.bottomRight()));
    painter.restore();

    // The resize corner: a red wedge over the frame's lower right with a white arrow head.
    const QPointF corner(at(31), at(31));
    const double leg = at(16);
    painter.setBrush(QColor(200, 45, 40));
    if (size >= 48)
        painter.setPen(QPen(QColor(120, 20, 20), line / 2));
    painter.drawPolygon(QPolygonF({corner, corner - QPointF(leg, 0), corner - QPointF(0, leg)}));
    painter.setPen(Qt::NoPen);
    const double inset = at(3);
    const double head = at(6);
    const QPointF tip = corner - QPointF(inset, inset);
    painter.setBrush(QColor(255, 255, 255));
    painter.drawPolygon(QPolygonF({tip, tip - QPointF(head, 0), tip - QPointF(0, head)}));
}

QImage DesktopIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    PaintDesktopIcon(painter, size);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool WriteScalableIcon(const QString& path)
{
    constexpr int kSize = 256;
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(QSize(kSize, kSize));
    svg.setViewBox(QRect(0, 0, kSize, kSize));
    svg.setTitle(QStringLiteral("Tolvane"));
    QPainter painter;
    if (!painter.begin(&svg))
        return false;
    PaintDesktopIcon(painter, kSize);
    return painter.end();
}

// A Windows icon file holding each image as PNG, which Windows reads since Vista.
bool WriteIconFile(const std::vector<QImage>& images, const QString& path)
{
    QByteArray header, data;
    auto put16 = [&header](int value) {
        header.append(static_cast<char>(value & 0xff)).append(static_cast<char>(value >> 8 & 0xff));
    };
    auto put32 = [&](qsizetype value) {
        put16(static_cast<int>(value & 0xffff));
        put16(static_cast<int>(value >> 16 & 0xffff));
    };
    put16(0);
    put16(1); // an icon, not a cursor
    put16(static_cast<int>(images.size()));
    const qsizetype firstImage = 6 + 16 * static_cast<qsizetype>(images.size());
    for (const QImage& image : images) {
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            return false;
        header.append(static_cast<char>(image.width() % 256)); // 0 stands for 256
        header.append(static_cast<char>(image.height() % 256));
        header.append('\0').append('\0'); // no palette, reserved
        put16(1);                         // planes
        put16(32);                        // bits per pixel
        put32(png.size());
        put32(firstImage + data.size());
        data.append(png);
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(header + data) == header.size() + data.size();
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: tolvane-paint-assets OUTPUT-FOLDER\n", stderr);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("pictures")) || !folder.mkpath(QStringLiteral("icons")))
        return 1;

    for (const PictureKind& kind : kPictures) {
        const QString path = folder.filePath(QStringLiteral("pictures/") + QLatin1String(kind.file));
        if (!WriteJpeg(PaintScene(kind.width, kind.height), kind, path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    for (const int size : {16, 32}) {
        const QString path = folder.filePath(QStringLiteral("icons/tolvane-%1.png").arg(size));
        if (!PaintIcon(size).save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        const QString path = folder.filePath(QStringLiteral("icons/desktop-%1.png").arg(size));
        if (!DesktopIcon(size).save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    // Explorer shows the small sizes as the window does and the large ones from the desktop's drawing.
    const QString iconFile = folder.filePath(QStringLiteral("icons/tolvane.ico"));
    if (!WriteIconFile({PaintIcon(16), PaintIcon(32), DesktopIcon(48), DesktopIcon(256)}, iconFile)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(iconFile));
        return 1;
    }
    const QString scalable = folder.filePath(QStringLiteral("icons/desktop.svg"));
    if (!WriteScalableIcon(scalable)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(scalable));
        return 1;
    }
    return 0;
}
