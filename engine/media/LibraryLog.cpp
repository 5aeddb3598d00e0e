#include "engine/media/LibraryLog.h"

#include <cstdarg>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {

// A demuxer whose reads were interrupted because its file is being closed reports the
// failed read as an error; nobody asked for that read, so it is not shown.
void LogUnlessInterrupted(void* context, int level, const char* format, va_list args) {
    if (context != nullptr && *static_cast<const AVClass**>(context) == avformat_get_class()) {
        const AVIOInterruptCB& interrupt =
            static_cast<AVFormatContext*>(context)->interrupt_callback;
        if (interrupt.callback != nullptr && interrupt.callback(interrupt.opaque) != 0) {
            return;
        }
    }
    av_log_default_callback(context, level, format, args);
}

}  // namespace

void KeepOnlyLibraryErrors() {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(LogUnlessInterrupted);
}
