// Failures of the photo engine. Inside the engine a failure travels as an exception;
// at every module boundary (the run's result, the listing, the front ends) it is the
// value Failure, and FailureText is the one place that turns it into words.
#pragma once

#include <QString>

#include <exception>
#include <string>

namespace tolvane {

enum class FailureKind {
    FileOpen,       // EFOpenError: the photo (or folder) could not be opened or read
    FileCreate,     // EFCreateError: the photo could not be written back
    Jpeg,           // EJPEG: libjpeg refused the data; jpegCode is its message code
    DivByZero,      // EDivByZero: an empty file
    OutOfMemory,    // EOutOfMemory
    StreamError,    // EStreamError: the in-memory copy or the encoded result could not grow
    OutOfResources, // EOutOfResources: the picture being drawn could not be created
    Unexpected,     // anything else that escaped; should never happen
    Restore,        // undo left the photo as it was; its original stays in the trash
    NoTrash,        // the originals of the folder cannot go to a trash
};

// Our own reason codes beside errno values, for cases the system has no number for.
inline constexpr int kErrNotRegularFile = -1;     // a FIFO, device or socket where a photo was
inline constexpr int kErrNotGalleryFolder = -2;   // a gallery's output folder holds files that are not ours
inline constexpr int kErrPhotoFolderOverlap = -3; // a gallery's output folder is, holds or lies in the photo folder
inline constexpr int kErrNotPlainSubfolder = -4;  // a gallery's subfolder is a link, a junction or no folder at all
inline constexpr int kErrGalleryBusy = -5;        // another build is writing the same gallery
inline constexpr int kErrChangedSinceRun = -6;    // no longer the file the run being undone wrote
inline constexpr int kErrNetworkFolder = -7;      // a network file system: no trash there
inline constexpr int kErrUnsafeTrash = -8;        // a trash folder that is a link, or another user's
inline constexpr int kErrNoTrashOnSystem = -9;    // this build keeps no originals on this system
inline constexpr int kErrNoRecycleBin = -10;      // a drive without a Recycle Bin (removable, or its bin off)

struct Failure {
    FailureKind kind = FailureKind::Unexpected;
    QString path; // the photo (or folder) concerned, absolute; empty when none
    // FileOpen, FileCreate, Restore, NoTrash: errno (GetLastError() on Windows) or a kErr code above
    int systemError = 0;
    int jpegCode = 0; // Jpeg: libjpeg's msg_code

    friend bool operator==(const Failure&, const Failure&) = default;
};

// The message of a failure, exactly as the error box and the command line show it
// (the error box then adds its full stop).
QString FailureText(const Failure& failure);

// What the failure means for the photo in plain words, for the failures users meet and
// whose message alone says little (a file that is no JPEG, a damaged or cut-off one, a
// kind of JPEG that cannot be read, an empty one); empty for the others.
QString FailureExplanation(const Failure& failure);

// The system's description of its error code as the file texts carry it, without
// trailing white space, line breaks or full stops: on POSIX in Japanese whatever the
// locale, on Windows in the system's own language.
QString SystemErrorText(int systemError);

class Exception : public std::exception {
public:
    explicit Exception(Failure failure);
    const Failure& Value() const noexcept { return failure_; }
    QString Message() const { return FailureText(failure_); }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    Failure failure_;
    std::string utf8_;
};

// The file texts: path is the photo's absolute path; systemError becomes the system's description.
class EFOpenError : public Exception {
public:
    EFOpenError(const QString& path, int systemError);
};

class EFCreateError : public Exception {
public:
    EFCreateError(const QString& path, int systemError);
};

// Carries libjpeg's message code (JERR_*).
class EJPEG : public Exception {
public:
    explicit EJPEG(int code);
    int Code() const noexcept { return Value().jpegCode; }
};

class EDivByZero : public Exception {
public:
    EDivByZero();
};

class EOutOfMemory : public Exception {
public:
    EOutOfMemory();
};

// The in-memory copy of a photo or the buffer of its encoded result could not grow.
class EStreamError : public Exception {
public:
    EStreamError();
};

// The picture being drawn could not be created.
class EOutOfResources : public Exception {
public:
    EOutOfResources();
};

// The value of a caught failure: an engine exception's own, std::bad_alloc as
// OutOfMemory, anything else as Unexpected.
Failure FailureOf(const std::exception_ptr& failure);

} // namespace tolvane
