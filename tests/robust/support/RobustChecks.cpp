#include "tests/robust/support/RobustChecks.h"

#include <png.h>

#include <cstdio>
#include <vector>

std::string StillPath(const std::string& video, int number) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%04d.png", number);
    return video + suffix;
}

bool IsReadablePng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    const bool bRead = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return bRead;
}

int FinishedCount(const std::string& text) {
    const std::string prefix = "Process finished. ";
    const size_t at = text.find(prefix);
    int count = -1;
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at, "Process finished. %d frames total.", &count) != 1) {
        return -1;
    }
    return count;
}

std::string MissingStill(const std::string& video, int count) {
    for (int i = 0; i < count; ++i) {
        if (!IsReadablePng(StillPath(video, i))) {
            return StillPath(video, i);
        }
    }
    return {};
}

bool NamesOutput(const std::string& text, const std::string& name) {
    if (text.find("/.~") != std::string::npos || text.find(" .~") != std::string::npos ||
        text.find("/proc/self/fd/") != std::string::npos) {
        return false;
    }
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        if (at == 0 || text[at - 1] == '/' || text[at - 1] == ' ') {
            return true;
        }
    }
    return false;
}
