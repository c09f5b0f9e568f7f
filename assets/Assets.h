// The pictures built into the program: the four size pictures and the program icon.
#pragma once

#include <QIcon>
#include <QImage>

namespace tolvane::assets {

inline constexpr int kSizePictureCount = 4;

// The size picture for preset index 0 to 3, as decoded from its built-in JPEG.
QImage SizePicture(int index);

// The built-in JPEG bytes of that picture.
QByteArray SizePictureData(int index);

// The program's icon, with its 16 × 16 and 32 × 32 images.
QIcon ProgramIcon();

} // namespace tolvane::assets
