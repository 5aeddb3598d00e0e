/*
 * Turns still formats into file name endings and back, both ways through StillExtension so the
 * spellings cannot drift apart.
 */
#include "output/StillFormat.h"

const char* StillExtension(EStillFormat format) {
    switch (format) {
        case EStillFormat::Jpeg:
            return "jpg";
        case EStillFormat::Bmp:
            return "bmp";
        case EStillFormat::Ppm:
            return "ppm";
        case EStillFormat::Png:
            break;
    }
    return "png";
}

bool StillFormatFromName(const std::string& name, EStillFormat& format) {
    for (EStillFormat candidate :
         {EStillFormat::Png, EStillFormat::Jpeg, EStillFormat::Bmp, EStillFormat::Ppm}) {
        if (name == StillExtension(candidate)) {
            format = candidate;
            return true;
        }
    }
    // StillExtension gives only jpg, so the longer spelling is matched here.
    if (name == "jpeg") {
        format = EStillFormat::Jpeg;
        return true;
    }
    // format keeps the caller's value.
    return false;
}
