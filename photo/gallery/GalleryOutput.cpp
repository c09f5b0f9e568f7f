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

FolderOverlap OverlapOf(const QString& photoFolder, const QString& outputFolder)
{
    const QString photos = Resolved(photoFolder);
    const QString output = Resolved(outputFolder);
    if (output == photos)
        return FolderOverlap::Same;
    if (Within(output, photos))
        return FolderOverlap::Inside;
    if (Within(photos, output))
        return FolderOverlap::Holds;
    return FolderOverlap::None;
}

bool CanHoldGallery(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return true;
    if (!info.isDir())
        return false;
    const QDir dir(folder);
    return QFileInfo(dir.filePath(QString::fromLatin1(kGalleryMarker))).isFile() ||
           dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

GalleryOutput::GalleryOutput(const QString& photoFolder, const QString& outputFolder)
    : folder_(QDir::cleanPath(QDir(outputFolder).absolutePath()))
{
    if (OverlapOf(photoFolder, outputFolder) != FolderOverlap::None)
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
