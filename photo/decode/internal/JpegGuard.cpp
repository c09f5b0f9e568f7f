/*
 * Routes libjpeg's fatal errors back to the armed JpegGuarded call through longjmp, counts
 * warnings without printing them, and drops libjpeg's message output. StopJpeg records a reason,
 * then takes the same error_exit path.
 */
#include "decode/internal/JpegGuard.h"

#include <cstdlib>

namespace tolvane {
namespace {

extern "C" void GuardErrorExit(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    // With no guard armed there is no live frame to jump to, so it prints and aborts.
    if (!error->armed) {
        char text[JMSG_LENGTH_MAX] = {};
        (*info->err->format_message)(info, text);
        std::fprintf(stderr, "libjpeg error outside its guard: %s\n", text);
        std::abort();
    }
    // Disarmed before jumping, so a later error outside a new guard aborts.
    error->armed = false;
    std::longjmp(error->jump, 1);
}

extern "C" void GuardEmitMessage(j_common_ptr info, int level)
{
    // Negative levels are warnings; trace levels are ignored.
    if (level < 0)
        ++reinterpret_cast<JpegError*>(info->err)->warnings;
}

extern "C" void GuardOutputMessage(j_common_ptr) {}

} // namespace

void InitJpegError(JpegError& error)
{
    jpeg_std_error(&error.pub);
    error.pub.error_exit = GuardErrorExit;
    error.pub.emit_message = GuardEmitMessage;
    error.pub.output_message = GuardOutputMessage;
    error.armed = false;
    error.outputBufferFull = false;
    error.warnings = 0;
    error.stop = JpegStop::None;
}

void StopJpeg(j_common_ptr info, JpegStop reason)
{
    // Stored before error_exit so the guard can read it after the jump.
    reinterpret_cast<JpegError*>(info->err)->stop = reason;
    (*info->err->error_exit)(info);
    std::abort(); // error_exit never returns
}

} // namespace tolvane
