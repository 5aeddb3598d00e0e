#include <cstring>

#include "StillWriters.h"

namespace {

bool EndsInBmp(const char* name) {
    const size_t length = name ? std::strlen(name) : 0;
    return length >= 3 && std::strcmp(name + length - 3, "bmp") == 0;
}

}  // namespace

int ExportFrame(bool bMxf, const char* name, uint8_t* pixels, int32_t width, int32_t height) {
    SImage frame{};
    frame.m_nWidth = width;
    frame.m_nHeight = height;
    frame.m_pData = pixels;
    // BMP stores the grabbed order (bottom row first, blue-green-red); the other
    // formats want the picture top row first and red first.
    if (!EndsInBmp(name)) {
        FlipRows(&frame);
        SwapRedBlue(&frame);
    }
    if (!bMxf) {
        return WriteImage(name, &frame);
    }
    SImage wide{};
    WidenMxfFrame(&frame, &wide);
    const int result = WriteImage(name, &wide);
    DestroyImage(&wide);
    return result;
}
