// Photos with metadata written by Exiv2 at run time: real EXIF, IPTC and XMP fields,
// as a camera or a photo manager would leave them.
#pragma once

#include "decode/Jpeg.h"

#include <QByteArray>

#include <string>
#include <vector>

namespace tolvane::test {

// Each field that is not empty is written; strings are bytes as they go into the file.
struct Tags {
    std::string xmpTitle;       // "lang=x-default text", as Exiv2 reads a LangAlt
    std::string xmpDescription; // likewise
    std::string iptcCaption;    // UTF-8, declared as such
    std::string exifDescription;
    std::string userComment; // the raw value: the eight-byte character set code, then the text
    std::string make;
    std::string model;
    std::string taken;  // "YYYY:MM:DD HH:MM:SS"
    std::string offset; // "+HH:MM"
    // A place (EXIF and XMP), a serial number and an owner's name, which no output of
    // the gallery may carry.
    bool privateFields = false;
};

Bytes WithTags(const Bytes& jpeg, const Tags& tags);

// The bytes of the private fields as a file holds them (the latitude as rationals in
// either byte order, the texts as they are): any of them found in an output leaked.
std::vector<QByteArray> PrivateNeedles();

} // namespace tolvane::test
