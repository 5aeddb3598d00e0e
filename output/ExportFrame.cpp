/*
 * Writes one still through WriteImage, first widening an MXF frame into a temporary image that is
 * destroyed whether or not writing succeeded.
 */
#include "output/StillWriters.h"

int ExportFrame(bool bMxf, const char* name, const SPicture& frame, EPngCompression compression,
                const char* path, int jpegQuality) {
    if (!bMxf) {
        return WriteImage(name, frame, path, jpegQuality, compression);
    }
    SImage wide{};
    WidenMxfFrame(frame, &wide);
    const int result = WriteImage(name, PictureOf(wide), path, jpegQuality, compression);
    DestroyImage(&wide);
    return result;
}
