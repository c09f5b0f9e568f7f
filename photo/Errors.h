// Failures of the photo engine. Every failure the user can meet is one of these
// kinds; its message is the exact text the error box (or stderr) shows.
#pragma once

#include <QString>

#include <exception>
#include <string>

namespace tolvane {

class Exception : public std::exception {
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toStdString()) {}
    const QString& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    QString message_;
    std::string utf8_;
};

// The file texts: path is the photo's absolute path; errnoValue becomes the system's description.
class EFOpenError : public Exception {
public:
    EFOpenError(const QString& path, int errnoValue);
};

class EFCreateError : public Exception {
public:
    EFCreateError(const QString& path, int errnoValue);
};

// Carries libjpeg's message code (JERR_*).
class EJPEG : public Exception {
public:
    explicit EJPEG(int code);
    int Code() const noexcept { return code_; }

private:
    int code_;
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

// The system's description of an errno value as the file texts carry it: trailing
// white space, line breaks and full stops removed.
QString SystemErrorText(int errnoValue);

} // namespace tolvane
