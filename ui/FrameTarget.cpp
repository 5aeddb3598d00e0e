#include "ui/FrameTarget.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {
// A non-negative decimal number that is the whole of text; false otherwise.
bool ParseNumber(const std::string& text, double& value) {
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}
}  // namespace

int64_t ParseFrameTarget(const std::string& input, int64_t frameTime, int64_t frameCount) {
    const std::string text = Trim(input);
    if (frameCount <= 0 || text.empty()) {
        return -1;
    }
    double seconds = -1;
    if (text.back() == 's' || text.find(':') != std::string::npos) {
        std::string rest = text.back() == 's' ? Trim(text.substr(0, text.size() - 1)) : text;
        // Up to hours:minutes:seconds, each part a number.
        double total = 0;
        int parts = 0;
        size_t at = 0;
        for (;;) {
            const size_t colon = rest.find(':', at);
            double part = 0;
            if (!ParseNumber(rest.substr(at, colon - at), part) || ++parts > 3) {
                return -1;
            }
            total = total * 60 + part;
            if (colon == std::string::npos) {
                break;
            }
            at = colon + 1;
        }
        seconds = total;
    }
    int64_t frame = 0;
    if (seconds >= 0) {
        if (frameTime <= 0) {
            return -1;
        }
        // The frame shown at that time: the last one that starts at or before it.
        frame = static_cast<int64_t>(std::floor(seconds * 1e7 / double(frameTime) + 1e-6));
    } else {
        double number = 0;
        if (!ParseNumber(text, number) || number != std::floor(number) || number < 1) {
            return -1;
        }
        frame = static_cast<int64_t>(std::min(number, 9e18)) - 1;
    }
    return std::clamp<int64_t>(frame, 0, frameCount - 1);
}
