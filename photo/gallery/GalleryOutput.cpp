#include "GalleryOutput.h"

#include "Errors.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace tolvane {
namespace {

// The path as it will be once made: canonical up to the deepest part that exists.
QString Resolved(const QString& path)
{
    QString existing = QDir::cleanPath(QDir(path).absolutePath());
    QString rest;
    while (!QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf(u'/');
        if (slash <= 0)
            return QDir::cleanPath(QDir(path).absolutePath());
        rest = existing.mid(slash) + rest;
        existing = existing.left(slash);
    }
    return QFileInfo(existing).canonicalFilePath() + rest;
}

#ifdef _WIN32
constexpr Qt::CaseSensitivity kNameCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kNameCase = Qt::CaseSensitive;
#endif

bool Within(const QString& inner, const QString& outer)
{
    return inner.compare(outer, kNameCase) == 0 ||
           inner.startsWith(outer.endsWith(u'/') ? outer : outer + u'/', kNameCase);
}

} // namespace

GalleryOutput::GalleryOutput(const QString& photoFolder, const QString& outputFolder)
    : folder_(QDir::cleanPath(QDir(outputFolder).absolutePath()))
{
    const QString photos = Resolved(photoFolder);
    const QString output = Resolved(outputFolder);
    if (Within(output, photos) || Within(photos, output))
        throw EFCreateError(folder_, kErrPhotoFolderOverlap);
    Open();
}

GalleryOutput::~GalleryOutput() = default;

QString GalleryOutput::Path(const QString& relative) const
{
    return folder_ + u'/' + relative;
}

bool GalleryOutput::Update(const QString& relative, std::span<const char> bytes)
{
    const std::optional<QByteArray> old = Read(relative);
    if (old && old->size() == static_cast<qsizetype>(bytes.size()) &&
        std::equal(bytes.begin(), bytes.end(), old->constBegin()))
        return false;
    Write(relative, bytes);
    return true;
}

} // namespace tolvane
