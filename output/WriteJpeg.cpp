#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "output/OutputFile.h"
#include "output/StillWriters.h"

namespace {

// libjpeg's standard error_exit ends the process; this one returns to the writer.
struct JpegErrorManager {
    jpeg_error_mgr m_pub;  // first, so that cinfo->err points at the whole record
    std::jmp_buf m_jump;
    int m_nSavedErrno;
};

void JpegErrorExit(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    manager->m_nSavedErrno = errno != 0 ? errno : EINVAL;
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    std::fprintf(stderr, "libjpeg error: %s\n", message);
    std::fflush(stderr);
    std::longjmp(manager->m_jump, 1);
}

// The libjpeg part of WriteJpeg; only trivially destructible locals live here, since a
// libjpeg error jumps back into this frame.
int EncodeJpeg(FILE* file, const SPicture& picture, int quality, int* savedErrno) {
    jpeg_compress_struct cinfo;
    JpegErrorManager errorManager;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&errorManager.m_pub);
    errorManager.m_pub.error_exit = JpegErrorExit;
    errorManager.m_nSavedErrno = 0;
    if (setjmp(errorManager.m_jump)) {
        jpeg_destroy_compress(&cinfo);
        *savedErrno = errorManager.m_nSavedErrno;
        return 0;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(picture.m_format.m_nWidth);
    cinfo.image_height = static_cast<JDIMENSION>(picture.m_format.m_nHeight);
    cinfo.input_components = 3;
    // libjpeg-turbo takes the rows blue first as they are, with the arithmetic of red first.
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg only reads the rows.
        JSAMPROW row = const_cast<uint8_t*>(picture.Row(static_cast<int32_t>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 1;
}

}  // namespace

int WriteJpeg(const SPicture& picture, const char* name, int quality) {
    if (!StillWritersTake(picture)) {
        return 0;
    }
    quality = quality < 0 ? 0 : quality > 100 ? 100 : quality;
    FILE* file = std::fopen(name, "wb");
    if (!file) {
        return 0;
    }
    // A stale errno must not pass for the reason of a library error.
    int savedErrno = 0;
    errno = 0;
    if (!EncodeJpeg(file, picture, quality, &savedErrno)) {
        errno = savedErrno;
        DiscardOutputFile(file, name);
        return 0;
    }
    return CloseOutputFile(file, name);
}
