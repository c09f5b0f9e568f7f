/*
 * Loads the built-in pictures from the program's Qt resources: a size picture is found by its
 * preset's long side and returned decoded or as its raw JPEG bytes.
 */
#include "Assets.h"

#include "decode/SizeRule.h"

#include <QFile>
#include <QString>

namespace tolvane::assets {
namespace {

QString SizePicturePath(int index)
{
    // Keeps the picture count and the preset list the same length.
    static_assert(kSizePictureCount == kPresetLongSides.size());
    return QStringLiteral(":/tolvane/pictures/size-%1.jpg").arg(kPresetLongSides.at(static_cast<std::size_t>(index)));
}

} // namespace

QImage SizePicture(int index)
{
    return QImage(SizePicturePath(index), "JPEG");
}

QByteArray SizePictureData(int index)
{
    QFile file(SizePicturePath(index));
    // A resource that cannot be opened yields empty bytes, not an error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QIcon ProgramIcon()
{
    QIcon icon;
    icon.addFile(QStringLiteral(":/tolvane/icons/tolvane-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/tolvane/icons/tolvane-32.png"), QSize(32, 32));
    return icon;
}

} // namespace tolvane::assets
