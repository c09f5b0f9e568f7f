/*
 * Builds the static HTML of one gallery album from a GalleryPageModel: its index, a page and a
 * timed show page for each photo, a script-driven slideshow page, and the list.js data those
 * scripts read. Every page opens with Head, which sets a content security policy that admits only
 * same-origin images, styles and scripts and links the shared stylesheet and scripts. Relative
 * links come from a Place, which holds the album's depth below the top and whether the page sits
 * one folder lower. Text goes through HtmlEscaped and file names in URLs through PercentEncoded.
 * The stylesheet and main script are read from Qt resources.
 */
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
constexpr const char16_t* kFullscreen = u"全画面";
constexpr const char16_t* kLeaveFullscreen = u"全画面を終了";
constexpr const char16_t* kInterval = u"間隔（秒）";
constexpr const char16_t* kCount = u"%1 枚";
constexpr const char16_t* kAlbumCount = u"%1 アルバム";
constexpr const char16_t* kCountSeparator = u"・";
constexpr const char16_t* kAlbums = u"アルバム";
constexpr const char16_t* kPhotos = u"写真";
constexpr const char16_t* kNoPhotos = u"写真がありません。";
constexpr const char16_t* kNoScript = u"スライドショーにはスクリプトが必要です。";
constexpr const char16_t* kAutoShow = u"自動で次の写真へ進むスライドショー";
constexpr const char16_t* kPhotoNavigation = u"写真の移動";
constexpr const char16_t* kTrail = u"現在の場所";
constexpr const char16_t* kTaken = u"撮影";
constexpr const char16_t* kTakenDate = u"%1年%2月%3日 %4:%5";
constexpr const char16_t* kOriginal = u"元の写真をダウンロード";

// Nothing but our own files: no inline script or style, no other origin, no forms.
constexpr const char16_t* kPolicy = u"default-src 'none'; img-src 'self'; style-src 'self'; script-src 'self'; "
                                    u"base-uri 'none'; form-action 'none'";

// Turns one of the null-terminated UTF-16 literals above into a QString.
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
    // Attr("width", 800) gives ` width="800"`; the leading space lets it follow a tag name or
    // another attribute directly.
    return QStringLiteral(" %1=\"%2\"").arg(QLatin1String(name)).arg(value);
}

QString Up(std::size_t levels)
{
    // Up(2) gives "../../", and Up(0) gives an empty string.
    return QStringLiteral("../").repeated(static_cast<qsizetype>(levels));
}

// Where a page is: in an album's folder (index, slide show) or one below (pages/, show/).
struct Place {
    // Equal to the trail's length, so it is 0 on the top album's own pages.
    std::size_t depth; // of the album below the top
    bool inPart;       // in pages/ or show/

    QString ToAlbum() const { return inPart ? QStringLiteral("../") : QString(); }
    // Example: depth 2 and inPart gives "../" + "../../" = "../../../", which leads from pages/ of
    // a second-level album back to the top.
    QString ToTop() const { return ToAlbum() + Up(depth); }
};

QString Head(const QString& title, const Place& place, const QString& extra = {})
{
    // `extra` goes in before the title; ShowPage passes its refresh meta there. list.js resolves
    // against the album, and gallery.css and gallery.js against the top, so each album has its own
    // list while one stylesheet and script serve every album.
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                          "<meta name=\"color-scheme\" content=\"light dark\">\n"
                          "<meta http-equiv=\"Content-Security-Policy\" content=\"") +
           T(kPolicy) + QStringLiteral("\">\n") + extra + QStringLiteral("<title>") + E(title) +
           QStringLiteral("</title>\n<link rel=\"stylesheet\" href=\"") + place.ToTop() +
           QStringLiteral("gallery.css\">\n<script src=\"") + place.ToAlbum() +
           QStringLiteral("list.js\" defer></script>\n<script src=\"") + place.ToTop() +
           QStringLiteral("gallery.js\" defer></script>\n</head>\n");
}

// A name in running text that cannot reorder what stands around it: isolated as
// dir="auto" isolates an element's text, where no element can stand.
QString Isolated(const QString& name)
{
    // U+2068 and U+2069 are the Unicode first-strong isolate and pop-directional-isolate marks.
    return QChar(0x2068) + name + QChar(0x2069);
}

// "name - album - gallery", the parts that are there.
QString PageTitle(const GalleryPageModel& model, const QString& name)
{
    // Only the photo name and the innermost album are isolated; the gallery title is joined as it
    // is. Example: name "a", trail {"x","y"}, title "G" gives "a - y - G". The index passes an
    // empty name and the top has an empty trail, so those parts drop out.
    QStringList parts;
    if (!name.isEmpty())
        parts << Isolated(name);
    if (!model.trail.empty())
        parts << Isolated(model.trail.back());
    if (!model.title.isEmpty())
        parts << model.title;
    return parts.join(QStringLiteral(" - "));
}

// The way back to the top, every step a link but the page's own album on its index.
QString Trail(const GalleryPageModel& model, const Place& place, bool albumIsHere)
{
    // The top album's own index has nowhere to go back to, so it gets no trail at all.
    if (model.trail.empty() && albumIsHere)
        return {};
    QString html = QStringLiteral("<nav class=\"trail\" aria-label=\"") + T(kTrail) + QStringLiteral("\">\n<ol>\n");
    const std::size_t depth = model.trail.size();
    // There are depth + 1 steps: step 0 is the gallery title at the top, and step k is trail[k-1].
    // From a photo page at depth 2, step 0 links to "../../../index.html" and step 2 links to
    // "../index.html".
    for (std::size_t level = 0; level <= depth; ++level) {
        const QString name = level == 0 ? model.title : model.trail[level - 1];
        // Only the index marks its own album as the current page; photo, show and slideshow pages
        // link every step, their own album included.
        if (level == depth && albumIsHere) {
            html += QStringLiteral("<li><span aria-current=\"page\" dir=\"auto\">") + E(name) +
                    QStringLiteral("</span></li>\n");
        } else {
            html += QStringLiteral("<li><a href=\"") + place.ToAlbum() + Up(depth - level) +
                    QStringLiteral("index.html\" dir=\"auto\">") + E(name) + QStringLiteral("</a></li>\n");
        }
    }
    return html + QStringLiteral("</ol>\n</nav>\n");
}

const GalleryPageEntry& Neighbour(const GalleryPageModel& model, std::size_t index, bool next)
{
    const std::size_t count = model.photos.size();
    // The list wraps at both ends: with 3 photos, index 0 has 2 as its previous and index 2 has 0
    // as its next. With one photo, both neighbours are that photo. A count of zero would divide by
    // zero, so callers must have photos.
    return model.photos[next ? (index + 1) % count : (index + count - 1) % count];
}

QString Link(const QString& folder, const GalleryPageEntry& photo, const char* suffix)
{
    // The encoded output name serves both as the image's file name and as the base of its page
    // name, e.g. "pages/" + name + ".html".
    return folder + PercentEncoded(photo.output) + QLatin1String(suffix);
}

// src, and srcset with sizes where a 2× image was made: a screen of more pixels per
// point takes it, any other the 1× one.
QString Sources(const QString& oneX, const QString& twoX, PixelSize size, PixelSize size2x, const QString& sizes)
{
    QString html = QStringLiteral(" src=\"") + oneX + u'"';
    // Joined, not arg()-ed: an encoded name holds "%2" and the like.
    if (size2x != size) {
        // The descriptors are widths, e.g. copies of 800 and 1600 pixels give "… 800w, … 1600w".
        // When both sizes are equal, only src is written.
        html += QStringLiteral(" srcset=\"") + oneX + u' ' + QString::number(size.width) + QStringLiteral("w, ") +
                twoX + u' ' + QString::number(size2x.width) + QStringLiteral("w\" sizes=\"") + sizes + u'"';
    }
    // width and height always come from the 1× size, so the page reserves the box before the image
    // loads.
    return html + Attr("width", size.width) + Attr("height", size.height);
}

// What a photo is called where one text must do: its caption, or its name.
const QString& Label(const GalleryPageEntry& photo)
{
    // Returns a reference into the entry, so the entry must outlive the result.
    return photo.caption.isEmpty() ? photo.display : photo.caption;
}

QString Figure(const GalleryPageEntry& photo, bool withOriginal)
{
    // Both %1 take the copy's width: 1200 gives "(max-width: 1200px) 100vw, 1200px".
    const QString name = PercentEncoded(photo.output);
    // Never wider than the copy, nor than the window.
    const QString sizes = QStringLiteral("(max-width: %1px) 100vw, %1px").arg(photo.copy.width);
    // The image paths go up one folder because Figure is only called from pages/ and show/. The
    // alt text uses Label, so a photo without a caption is described by its name.
    QString html = QStringLiteral("<figure>\n<img") +
                   Sources(QStringLiteral("../photos/") + name, QStringLiteral("../photos-2x/") + name, photo.copy,
                           photo.copy2x, sizes) +
                   QStringLiteral(" alt=\"") + E(Label(photo)) + QStringLiteral("\">\n<figcaption>\n");
    if (!photo.caption.isEmpty())
        html +=
            QStringLiteral("<span class=\"caption\" dir=\"auto\">") + E(photo.caption) + QStringLiteral("</span>\n");
    html += QStringLiteral("<span class=\"name\" dir=\"auto\">") + E(photo.display) + QStringLiteral("</span>\n");
    // The stored value goes into datetime as it is; TakenText makes the visible form.
    if (!photo.taken.isEmpty())
        html += QStringLiteral("<span class=\"taken\">") + T(kTaken) + QStringLiteral(" <time datetime=\"") +
                E(photo.taken) + QStringLiteral("\">") + E(TakenText(photo.taken)) + QStringLiteral("</time></span>\n");
    // Only photo pages pass withOriginal. The href is the escaped `original` value, not
    // percent-encoded here, and `download` proposes the displayed name.
    if (withOriginal && !photo.original.isEmpty())
        html += QStringLiteral("<a class=\"original\" href=\"") + E(photo.original) + QStringLiteral("\" download=\"") +
                E(photo.display) + QStringLiteral("\">") + T(kOriginal) + QStringLiteral("</a>\n");
    return html + QStringLiteral("</figcaption>\n</figure>\n");
}

// (2, 0) gives only the album count, (2, 5) gives both joined by the separator, and (0, 0) still
// shows a photo count of 0.
QString Counts(std::size_t albums, std::size_t photos)
{
    QStringList parts;
    if (albums > 0)
        parts << T(kAlbumCount).arg(albums);
    if (photos > 0 || albums == 0)
        parts << T(kCount).arg(photos);
    return parts.join(T(kCountSeparator));
}

// The cover may lie in a nested album: an album "A" whose cover has albums {"B"} takes its
// thumbnail from "A/B/thumbs/…".
QString AlbumTile(const GalleryAlbumTile& album)
{
    const QString folder = PercentEncoded(album.output) + u'/';
    QString html = QStringLiteral("<li><a href=\"") + folder + QStringLiteral("index.html\">");
    if (album.cover) {
        QString path = folder;
        for (const QString& below : album.cover->albums)
            path += PercentEncoded(below) + u'/';
        const QString name = PercentEncoded(album.cover->output);
        // The tile's text names the album: its picture says nothing more.
        html += QStringLiteral("<img") +
                Sources(path + QStringLiteral("thumbs/") + name, path + QStringLiteral("thumbs-2x/") + name,
                        album.cover->thumbnail, album.cover->thumbnail2x,
                        QStringLiteral("%1px").arg(album.cover->thumbnail.width)) +
                QStringLiteral(" alt=\"\" loading=\"lazy\">");
    }
    // The counts go into the same link, so the whole tile opens the album.
    return html + QStringLiteral("<span class=\"name\" dir=\"auto\">") + E(album.display) +
           QStringLiteral("</span><span class=\"count\">") + Counts(album.albums, album.photos) +
           QStringLiteral("</span></a></li>\n");
}

// Rounds to the nearest second: 2400 ms gives 2, and 400 ms gives 0, which is raised to 1.
int RefreshSeconds(int intervalMs)
{
    // A refresh counts whole seconds only; 0 would race through the photos.
    return std::max(1, (intervalMs + 500) / 1000);
}

} // namespace

// Reads fixed positions of a "YYYY-MM-DDThh:mm…" text: year, month and day (toInt drops their
// leading zeros), then hour and minute kept as two digits. Anything from index 19 on, such as an
// offset after the seconds, is added in brackets after "UTC". Text shorter than 16 characters is
// returned unchanged.
QString TakenText(const QString& taken)
{
    if (taken.size() < 16)
        return taken;
    QString text = T(kTakenDate)
                       .arg(taken.mid(0, 4))
                       .arg(taken.mid(5, 2).toInt())
                       .arg(taken.mid(8, 2).toInt())
                       .arg(taken.mid(11, 2), taken.mid(14, 2));
    if (taken.size() > 19)
        text += QStringLiteral(" (UTC") + taken.mid(19) + u')';
    return text;
}

QByteArray IndexPage(const GalleryPageModel& model)
{
    const Place place{model.trail.size(), false};
    // The heading is the innermost album's name, or the gallery title on the top index.
    const QString heading = model.trail.empty() ? model.title : model.trail.back();
    QString html = Head(PageTitle(model, {}), place) + QStringLiteral("<body class=\"index\">\n<header>\n") +
                   Trail(model, place, true) + QStringLiteral("<h1 dir=\"auto\">") + E(heading) +
                   QStringLiteral("</h1>\n<p class=\"count\">") + Counts(model.albums.size(), model.photos.size()) +
                   QStringLiteral("</p>\n");
    // The index's slideshow link opens the first photo's timed show page, not SlideshowPage.
    if (!model.photos.empty())
        html += QStringLiteral("<p><a class=\"play\" href=\"") +
                Link(QStringLiteral("show/"), model.photos.front(), ".html") + QStringLiteral("\">") + T(kSlideshow) +
                QStringLiteral("</a></p>\n");
    html += QStringLiteral("</header>\n<main>\n");
    // The "no photos" text appears only when the album has neither photos nor sub-albums.
    if (model.photos.empty() && model.albums.empty())
        html += QStringLiteral("<p>") + T(kNoPhotos) + QStringLiteral("</p>\n");
    // Headings only where there is something to tell apart.
    const bool sections = !model.albums.empty();
    if (!model.albums.empty()) {
        html += QStringLiteral("<h2>") + T(kAlbums) + QStringLiteral("</h2>\n<ul class=\"albums\">\n");
        for (const GalleryAlbumTile& album : model.albums)
            html += AlbumTile(album);
        html += QStringLiteral("</ul>\n");
    }
    if (!model.photos.empty()) {
        // The photos heading is written only when album tiles precede it.
        if (sections)
            html += QStringLiteral("<h2>") + T(kPhotos) + QStringLiteral("</h2>\n");
        html += QStringLiteral("<ul class=\"thumbs\">\n");
        for (const GalleryPageEntry& photo : model.photos) {
            const QString name = PercentEncoded(photo.output);
            // Each thumbnail links to its photo's page in pages/; the label is repeated as visible
            // text under the image.
            html += QStringLiteral("<li><a href=\"") + Link(QStringLiteral("pages/"), photo, ".html") +
                    QStringLiteral("\"><img") +
                    Sources(QStringLiteral("thumbs/") + name, QStringLiteral("thumbs-2x/") + name, photo.thumbnail,
                            photo.thumbnail2x, QStringLiteral("%1px").arg(photo.thumbnail.width)) +
                    QStringLiteral(" alt=\"") + E(Label(photo)) +
                    QStringLiteral("\" loading=\"lazy\"><span dir=\"auto\">") + E(Label(photo)) +
                    QStringLiteral("</span></a></li>\n");
        }
        html += QStringLiteral("</ul>\n");
    }
    html += QStringLiteral("</main>\n</body>\n</html>\n");
    return html.toUtf8();
}

// `index` must be below photos.size(). Previous and next are bare names because their pages share
// pages/ with this one; data-photo carries the output name for the script.
QByteArray PhotoPage(const GalleryPageModel& model, std::size_t index)
{
    const Place place{model.trail.size(), true};
    const GalleryPageEntry& photo = model.photos[index];
    const GalleryPageEntry& previous = Neighbour(model, index, false);
    const GalleryPageEntry& next = Neighbour(model, index, true);
    QString html =
        Head(PageTitle(model, photo.display), place) + QStringLiteral("<body class=\"photo\" data-photo=\"") +
        E(photo.output) + QStringLiteral("\">\n<header>\n") + Trail(model, place, false) +
        QStringLiteral("<nav aria-label=\"") + T(kPhotoNavigation) + QStringLiteral("\">\n<a rel=\"prev\" href=\"") +
        Link({}, previous, ".html") + QStringLiteral("\">") + T(kPrevious) +
        QStringLiteral("</a>\n<a class=\"up\" href=\"../index.html\">") + T(kIndex) +
        QStringLiteral("</a>\n<a rel=\"next\" href=\"") + Link({}, next, ".html") + QStringLiteral("\">") + T(kNext) +
        QStringLiteral("</a>\n<a class=\"play\" href=\"") + Link(QStringLiteral("../show/"), photo, ".html") +
        QStringLiteral("\">") + T(kSlideshow) +
        QStringLiteral("</a>\n</nav>\n<p class=\"position\" id=\"position\"></p>\n</header>\n<main>\n") +
        Figure(photo, true) + QStringLiteral("</main>\n</body>\n</html>\n");
    return html.toUtf8();
}

// The refresh meta points at the next show page and wraps after the last one, so without a script
// the show loops without end. Stop leads to the same photo's page in pages/.
QByteArray ShowPage(const GalleryPageModel& model, std::size_t index)
{
    const Place place{model.trail.size(), true};
    const GalleryPageEntry& photo = model.photos[index];
    const GalleryPageEntry& next = Neighbour(model, index, true);
    const QString refresh = QStringLiteral("<meta http-equiv=\"refresh\" content=\"%1; url=%2\">\n")
                                .arg(RefreshSeconds(model.intervalMs))
                                .arg(Link({}, next, ".html"));
    // Figure without the original link: the show page offers no download.
    QString html =
        Head(PageTitle(model, photo.display), place, refresh) + QStringLiteral("<body class=\"show\" data-photo=\"") +
        E(photo.output) + QStringLiteral("\">\n<header>\n") + Trail(model, place, false) + QStringLiteral("<p>") +
        T(kAutoShow) + QStringLiteral("</p>\n<nav aria-label=\"") + T(kPhotoNavigation) +
        QStringLiteral("\">\n<a class=\"stop\" href=\"") + Link(QStringLiteral("../pages/"), photo, ".html") +
        QStringLiteral("\">") + T(kStop) + QStringLiteral("</a>\n<a class=\"up\" href=\"../index.html\">") + T(kIndex) +
        QStringLiteral("</a>\n</nav>\n</header>\n<main>\n") + Figure(photo, false) +
        QStringLiteral("</main>\n</body>\n</html>\n");
    return html.toUtf8();
}

// The markup holds no photo; the stage is empty and the photos come from list.js. The interval
// field shows seconds, so an interval of 2500 ms shows as "2.5".
QByteArray SlideshowPage(const GalleryPageModel& model)
{
    const Place place{model.trail.size(), false};
    QString html =
        Head(PageTitle(model, T(kSlideshow)), place) + QStringLiteral("<body class=\"slideshow\">\n<header>\n") +
        Trail(model, place, false) + QStringLiteral("<nav aria-label=\"") + T(kPhotoNavigation) +
        QStringLiteral("\">\n<button type=\"button\" id=\"previous\">") + T(kPrevious) +
        QStringLiteral("</button>\n<button type=\"button\" id=\"toggle\" data-play=\"") + T(kPlay) +
        QStringLiteral("\" data-pause=\"") + T(kPause) + QStringLiteral("\">") + T(kPause) +
        QStringLiteral("</button>\n<button type=\"button\" id=\"next\">") + T(kNext) +
        QStringLiteral("</button>\n<button type=\"button\" id=\"fullscreen\" aria-pressed=\"false\" data-enter=\"") +
        T(kFullscreen) + QStringLiteral("\" data-leave=\"") + T(kLeaveFullscreen) + QStringLiteral("\">") +
        T(kFullscreen) + QStringLiteral("</button>\n<a class=\"up\" href=\"index.html\">") + T(kIndex) +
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

// Writes one global object. Each photo is a positional array, so the order of its fields is the
// format. JsString quotes every text, and the last array gets no trailing comma.
QByteArray ListScript(const GalleryPageModel& model)
{
    // Each photo: its file, its name, the copy's 1× and 2× sizes, its caption.
    QString script = QStringLiteral("\"use strict\";\nwindow.tolvaneGallery = {\"title\": ") + JsString(model.title) +
                     QStringLiteral(", \"interval\": ") + QString::number(model.intervalMs) +
                     QStringLiteral(", \"photos\": [\n");
    for (std::size_t i = 0; i < model.photos.size(); ++i) {
        const GalleryPageEntry& photo = model.photos[i];
        script += QStringLiteral("[") + JsString(photo.output) + QStringLiteral(", ") + JsString(photo.display) +
                  QStringLiteral(", %1, %2, %3, %4, ")
                      .arg(photo.copy.width)
                      .arg(photo.copy.height)
                      .arg(photo.copy2x.width)
                      .arg(photo.copy2x.height) +
                  JsString(photo.caption) + u']' +
                  (i + 1 < model.photos.size() ? QStringLiteral(",\n") : QStringLiteral("\n"));
    }
    script += QStringLiteral("]};\n");
    return script.toUtf8();
}

// An empty array when the resource cannot be opened.
QByteArray GalleryStylesheet()
{
    QFile file(QStringLiteral(":/gallery/gallery.css"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An empty array when the resource cannot be opened, the same as for the stylesheet.
QByteArray GalleryScript()
{
    QFile file(QStringLiteral(":/gallery/gallery.js"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace tolvane
