#include <cstring>
#include <vector>

#include "output/StillWriters.h"

namespace {

bool EndsWith(const char* name, const char* ending) {
    const size_t length = name ? std::strlen(name) : 0;
    const size_t endingLength = std::strlen(ending);
    return length >= endingLength && std::strcmp(name + length - endingLength, ending) == 0;
}

SImage Wrap(uint8_t* pixels, int32_t width, int32_t height) {
    SImage frame{};
    frame.m_nWidth = width;
    frame.m_nHeight = height;
    frame.m_pData = pixels;
    return frame;
}

}  // namespace

int ExportFrame(bool bMxf, const char* name, uint8_t* pixels, int32_t width, int32_t height,
                const char* path, int jpegQuality) {
    SImage frame = Wrap(pixels, width, height);
    // BMP stores the grabbed order (bottom row first, blue-green-red); the other
    // formats want the picture top row first and red first.
    if (!EndsWith(name, "bmp")) {
        FlipRows(&frame);
        SwapRedBlue(&frame);
    }
    if (!bMxf) {
        return WriteImage(name, &frame, path, jpegQuality);
    }
    SImage wide{};
    WidenMxfFrame(&frame, &wide);
    const int result = WriteImage(name, &wide, path, jpegQuality);
    DestroyImage(&wide);
    return result;
}

int ExportGrabbedFrame(bool bMxf, const char* name, const uint8_t* pixels, int32_t width,
                       int32_t height, EPngCompression compression, const char* path,
                       int jpegQuality) {
    const char* target = path ? path : name;
    // Only names that WriteImage gives to the PNG writer take the direct way.
    if (!EndsWith(name, ".png") || std::strlen(name) <= 4) {
        const size_t bytes = width > 0 && height > 0 ? static_cast<size_t>(width) * height * 3 : 0;
        std::vector<uint8_t> copy(pixels, pixels + bytes);
        return ExportFrame(bMxf, name, copy.data(), width, height, path, jpegQuality);
    }
    SImage frame = Wrap(const_cast<uint8_t*>(pixels), width, height);  // only read
    if (!bMxf) {
        return WritePngGrabbed(&frame, target, compression);
    }
    SImage wide{};
    WidenMxfFrame(&frame, &wide);
    const int result = WritePngGrabbed(&wide, target, compression);
    DestroyImage(&wide);
    return result;
}
