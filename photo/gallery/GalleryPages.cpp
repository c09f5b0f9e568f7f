#include "gallery/GalleryPages.h"

#include "gallery/GalleryNames.h"

#include <QFile>

#include <algorithm>

namespace tolvane {
namespace {

// The texts the pages show, in one place.
constexpr const char16_t* kPrevious = u"← 前へ";
constexpr const char16_t* kNext = u"次へ →";
constexpr const char16_t* kIndex = u"一覧";
constexpr const char16_t* kSlideshow = u"スライドショー";
constexpr const char16_t* kStop = u"停止";
constexpr const char16_t* kPlay = u"再生";
constexpr const char16_t* kPause = u"一時停止";
constexpr const char16_t* kInterval = u"間隔（秒）";
constexpr const char16_t* kCount = u"%1 枚";
constexpr const char16_t* kNoPhotos = u"写真がありません。";
constexpr const char16_t* kNoScript = u"スライドショーにはスクリプトが必要です。";
constexpr const char16_t* kAutoShow = u"自動で次の写真へ進むスライドショー";
constexpr const char16_t* kPhotoNavigation = u"写真の移動";

// Nothing but our own files: no inline script or style, no other origin, no forms.
constexpr const char16_t* kPolicy = u"default-src 'none'; img-src 'self'; style-src 'self'; script-src 'self'; "
                                    u"base-uri 'none'; form-action 'none'";

QString T(const char16_t* text)
{
    return QString::fromUtf16(text);
}

QString E(const QString& text)
{
    return HtmlEscaped(text);
}

QString Attr(const char* name, int value)
{
    return QStringLiteral(" %1=\"%2\"").arg(QLatin1String(name)).arg(value);
}

// root: the way from the page to the gallery's top ("" or "../").
QString Head(const QString& title, const QString& root, const QString& extra = {})
{
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                          "<meta http-equiv=\"Content-Security-Policy\" content=\"") +
           T(kPolicy) + QStringLiteral("\">\n") + extra + QStringLiteral("<title>") + E(title) +
           QStringLiteral("</title>\n<link rel=\"stylesheet\" href=\"") + root +
           QStringLiteral("gallery.css\">\n<script src=\"") + root +
           QStringLiteral("list.js\" defer></script>\n<script src=\"") + root +
           QStringLiteral("gallery.js\" defer></script>\n</head>\n");
}

// A name in running text that cannot reorder what stands around it: isolated as
// dir="auto" isolates an element's text, where no element can stand.
QString Isolated(const QString& name)
{
    return QChar(0x2068) + name + QChar(0x2069);
}

QString PageTitle(const GalleryPageModel& model, const QString& name)
{
    return model.title.isEmpty() ? Isolated(name) : Isolated(name) + QStringLiteral(" - ") + model.title;
}

const GalleryPageEntry& Neighbour(const GalleryPageModel& model, std::size_t index, bool next)
{
    const std::size_t count = model.photos.size();
    return model.photos[next ? (index + 1) % count : (index + count - 1) % count];
}

QString Link(const QString& folder, const GalleryPageEntry& photo, const char* suffix)
{
    return folder + PercentEncoded(photo.output) + QLatin1String(suffix);
}

QString Figure(const GalleryPageEntry& photo)
{
    return QStringLiteral("<figure>\n<img src=\"../photos/") + PercentEncoded(photo.output) + u'"' +
           Attr("width", photo.copy.width) + Attr("height", photo.copy.height) + QStringLiteral(" alt=\"") +
           E(photo.display) + QStringLiteral("\">\n<figcaption dir=\"auto\">") + E(photo.display) +
           QStringLiteral("</figcaption>\n</figure>\n");
}

int RefreshSeconds(int intervalMs)
{
    // A refresh counts whole seconds only; 0 would race through the photos.
    return std::max(1, (intervalMs + 500) / 1000);
}

} // namespace

QByteArray IndexPage(const GalleryPageModel& model)
{
    QString html = Head(model.title, {}) + QStringLiteral("<body class=\"index\">\n<header>\n<h1 dir=\"auto\">") +
                   E(model.title) + QStringLiteral("</h1>\n<p class=\"count\">") + T(kCount).arg(model.photos.size()) +
                   QStringLiteral("</p>\n");
    if (!model.photos.empty())
        html += QStringLiteral("<p><a class=\"play\" href=\"") +
                Link(QStringLiteral("show/"), model.photos.front(), ".html") + QStringLiteral("\">") + T(kSlideshow) +
                QStringLiteral("</a></p>\n");
    html += QStringLiteral("</header>\n<main>\n");
    if (model.photos.empty()) {
        html += QStringLiteral("<p>") + T(kNoPhotos) + QStringLiteral("</p>\n");
    } else {
        html += QStringLiteral("<ul class=\"thumbs\">\n");
        for (const GalleryPageEntry& photo : model.photos) {
            html += QStringLiteral("<li><a href=\"") + Link(QStringLiteral("pages/"), photo, ".html") +
                    QStringLiteral("\"><img src=\"thumbs/") + PercentEncoded(photo.output) + u'"' +
                    Attr("width", photo.thumbnail.width) + Attr("height", photo.thumbnail.height) +
                    QStringLiteral(" alt=\"") + E(photo.display) +
                    QStringLiteral("\" loading=\"lazy\"><span dir=\"auto\">") + E(photo.display) +
                    QStringLiteral("</span></a></li>\n");
        }
        html += QStringLiteral("</ul>\n");
    }
    html += QStringLiteral("</main>\n</body>\n</html>\n");
    return html.toUtf8();
}

QByteArray PhotoPage(const GalleryPageModel& model, std::size_t index)
{
    const GalleryPageEntry& photo = model.photos[index];
    const GalleryPageEntry& previous = Neighbour(model, index, false);
    const GalleryPageEntry& next = Neighbour(model, index, true);
    QString html = Head(PageTitle(model, photo.display), QStringLiteral("../")) +
                   QStringLiteral("<body class=\"photo\" data-photo=\"") + E(photo.output) +
                   QStringLiteral("\">\n<header>\n<nav aria-label=\"") + T(kPhotoNavigation) +
                   QStringLiteral("\">\n<a rel=\"prev\" href=\"") + Link({}, previous, ".html") +
                   QStringLiteral("\">") + T(kPrevious) +
                   QStringLiteral("</a>\n<a class=\"up\" href=\"../index.html\">") + T(kIndex) +
                   QStringLiteral("</a>\n<a rel=\"next\" href=\"") + Link({}, next, ".html") + QStringLiteral("\">") +
                   T(kNext) + QStringLiteral("</a>\n<a class=\"play\" href=\"") +
                   Link(QStringLiteral("../show/"), photo, ".html") + QStringLiteral("\">") + T(kSlideshow) +
                   QStringLiteral("</a>\n</nav>\n<p class=\"position\" id=\"position\"></p>\n</header>\n<main>\n") +
                   Figure(photo) + QStringLiteral("</main>\n</body>\n</html>\n");
    return html.toUtf8();
}

QByteArray ShowPage(const GalleryPageModel& model, std::size_t index)
{
    const GalleryPageEntry& photo = model.photos[index];
    const GalleryPageEntry& next = Neighbour(model, index, true);
    const QString refresh = QStringLiteral("<meta http-equiv=\"refresh\" content=\"%1; url=%2\">\n")
                                .arg(RefreshSeconds(model.intervalMs))
                                .arg(Link({}, next, ".html"));
    QString html = Head(PageTitle(model, photo.display), QStringLiteral("../"), refresh) +
                   QStringLiteral("<body class=\"show\" data-photo=\"") + E(photo.output) +
                   QStringLiteral("\">\n<header>\n<p>") + T(kAutoShow) + QStringLiteral("</p>\n<nav aria-label=\"") +
                   T(kPhotoNavigation) + QStringLiteral("\">\n<a class=\"stop\" href=\"") +
                   Link(QStringLiteral("../pages/"), photo, ".html") + QStringLiteral("\">") + T(kStop) +
                   QStringLiteral("</a>\n<a class=\"up\" href=\"../index.html\">") + T(kIndex) +
                   QStringLiteral("</a>\n</nav>\n</header>\n<main>\n") + Figure(photo) +
                   QStringLiteral("</main>\n</body>\n</html>\n");
    return html.toUtf8();
}

QByteArray SlideshowPage(const GalleryPageModel& model)
{
    const QString title = model.title.isEmpty() ? T(kSlideshow) : model.title + QStringLiteral(" - ") + T(kSlideshow);
    QString html =
        Head(title, {}) + QStringLiteral("<body class=\"slideshow\">\n<header>\n<nav aria-label=\"") +
        T(kPhotoNavigation) + QStringLiteral("\">\n<button type=\"button\" id=\"previous\">") + T(kPrevious) +
        QStringLiteral("</button>\n<button type=\"button\" id=\"toggle\" data-play=\"") + T(kPlay) +
        QStringLiteral("\" data-pause=\"") + T(kPause) + QStringLiteral("\">") + T(kPause) +
        QStringLiteral("</button>\n<button type=\"button\" id=\"next\">") + T(kNext) +
        QStringLiteral("</button>\n<a class=\"up\" href=\"index.html\">") + T(kIndex) +
        QStringLiteral("</a>\n</nav>\n<label>") + T(kInterval) +
        QStringLiteral(" <input type=\"number\" id=\"interval\" min=\"0.1\" max=\"3600\" step=\"0.1\" value=\"") +
        QString::number(model.intervalMs / 1000.0) +
        QStringLiteral("\"></label>\n<p class=\"position\" id=\"position\"></p>\n</header>\n<main>\n"
                       "<noscript><p>") +
        T(kNoScript) +
        // The script puts the picture in: an img without a source is not valid markup.
        QStringLiteral("</p></noscript>\n<figure id=\"stage\">\n<figcaption id=\"caption\" dir=\"auto\"></figcaption>\n"
                       "</figure>\n</main>\n</body>\n</html>\n");
    return html.toUtf8();
}

QByteArray ListScript(const GalleryPageModel& model)
{
    QString script = QStringLiteral("\"use strict\";\nwindow.tolvaneGallery = {\"title\": ") + JsString(model.title) +
                     QStringLiteral(", \"interval\": ") + QString::number(model.intervalMs) +
                     QStringLiteral(", \"photos\": [\n");
    for (std::size_t i = 0; i < model.photos.size(); ++i) {
        const GalleryPageEntry& photo = model.photos[i];
        script += QStringLiteral("[") + JsString(photo.output) + QStringLiteral(", ") + JsString(photo.display) +
                  QStringLiteral(", %1, %2]").arg(photo.copy.width).arg(photo.copy.height) +
                  (i + 1 < model.photos.size() ? QStringLiteral(",\n") : QStringLiteral("\n"));
    }
    script += QStringLiteral("]};\n");
    return script.toUtf8();
}

QByteArray GalleryStylesheet()
{
    QFile file(QStringLiteral(":/gallery/gallery.css"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray GalleryScript()
{
    QFile file(QStringLiteral(":/gallery/gallery.js"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace tolvane
