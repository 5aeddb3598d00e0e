// The file formats a still can be written in, and the one name each is known by: the
// command line's --format, the window's settings and the still's file name ending.
#pragma once

#include <string>

enum class EStillFormat { Png, Jpeg, Bmp, Ppm };

// The quality a JPEG still gets unless one is asked for: the best.
constexpr int kDefaultJpegQuality = 100;

// How the stills of a run are written.
struct SStillFormat {
    EStillFormat m_eFormat = EStillFormat::Png;
    int m_nJpegQuality = kDefaultJpegQuality;  // 0..100, for JPEG only
};

// "png", "jpg", "bmp" or "ppm": the name ending WriteImage picks the writer by.
const char* StillExtension(EStillFormat format);
// The format of a name as --format takes it ("png", "jpg" or "jpeg", "bmp", "ppm");
// false for any other.
bool StillFormatFromName(const std::string& name, EStillFormat& format);
