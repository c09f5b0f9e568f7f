#include "RescalePhoto.h"

#include "Jpeg.h"
#include "PhotoFile.h"

namespace tolvane {

void RescalePhoto(const QString& folder, const PhotoEntry& photo, int longSide)
{
    const QByteArray path = NativePhotoPath(folder, photo);
    const QString shown = DisplayPhotoPath(folder, photo);
    PhotoBuffer original;
    ReadPhotoFile(path, shown, original);
    const Bytes encoded = RenderPhoto(original.bytes(), longSide);
    WritePhotoFile(path, shown, encoded);
}

} // namespace tolvane
