#include "Assets.h"

#include <QFile>
#include <QString>

namespace tolvane::assets {
namespace {

QString SizePicturePath(int index)
{
    static constexpr int kLongSides[kSizePictureCount] = {160, 320, 512, 800};
    return QStringLiteral(":/tolvane/pictures/size-%1.jpg").arg(kLongSides[index]);
}

} // namespace

QImage SizePicture(int index)
{
    return QImage(SizePicturePath(index), "JPEG");
}

QByteArray SizePictureData(int index)
{
    QFile file(SizePicturePath(index));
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
