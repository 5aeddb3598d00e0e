/*
 * Sets FFmpeg's process-wide log level, so warnings are dropped while errors and worse still
 * print.
 */
#include "engine/source/LibraryLog.h"

extern "C" {
#include <libavutil/log.h>
}

void KeepOnlyLibraryErrors() {
    av_log_set_level(AV_LOG_ERROR);
}
