// libjpeg's error manager for every libjpeg session of this program, its tests
// and its tools: fatal errors jump back to the guard that started the call, so
// no C++ exception ever crosses libjpeg's C frames.
#pragma once

#ifndef TOLVANE_DECODE_INTERNALS
#error "decode/internal/ is the decoder's own: link tolvane_decode_internals to look inside on purpose"
#endif

#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE

#include <jpeglib.h>

namespace tolvane {

// Above this, libjpeg refuses to allocate, so a header claiming an enormous picture
// fails instead of exhausting the machine.
inline constexpr std::uint64_t kJpegMemoryCap = std::uint64_t{2} << 30;

// A limit for libjpeg's max_memory_to_use, which is a long: 32 bits on Windows.
constexpr long JpegMemoryLimit(std::uint64_t bytes)
{
    return bytes > static_cast<std::uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(bytes);
}

// Why a session was stopped by this program rather than by libjpeg.
enum class JpegStop {
    None,
    Cancelled,    // the run was asked to stop
    TooManyScans, // more scans than a photo may take the time for
};

struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool armed = false;            // a guard is waiting for the jump
    bool outputBufferFull = false; // set by a destination when it could not grow
    int warnings = 0;              // damaged data, for instance: counted, never printed
    JpegStop stop = JpegStop::None;
};

// Sets up the manager; attach it with info.err = &error.pub.
void InitJpegError(JpegError& error);

// Ends the current libjpeg call from one of this program's callbacks (a
// progress monitor, a destination): error_exit with the reason kept for the
// guard.
[[noreturn]] void StopJpeg(j_common_ptr info, JpegStop reason);

// Runs fn under the guard; false when libjpeg raised a fatal error. The code
// between the guard and the jump must create no object with a destructor (the
// jump would skip it). A fatal error with no guard armed aborts: a jump into a
// frame that has returned would corrupt the stack.
template <typename Fn>
[[nodiscard]] bool JpegGuarded(JpegError& error, Fn&& fn) noexcept
{
    error.armed = true;
    if (setjmp(error.jump) != 0)
        return false; // error_exit disarmed it
    fn();
    error.armed = false;
    return true;
}

} // namespace tolvane
