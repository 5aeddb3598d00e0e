/*
 * Turns what the user typed into a frame index, and a failed attempt into a message.
 * ParseFrameTarget tries the text as a time first, then as a whole number, and Named sorts the
 * resulting index into before, inside or past the video. FrameTargetProblem builds its answer from
 * the kind found there and the range that is valid.
 */
#include "ui/FrameTarget.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
// A non-negative decimal number that is the whole of text; false otherwise.
bool ParseNumber(const std::string& text, double& value) {
    // Keeps out what strtod itself would take: leading blanks, signs, "inf" and "nan".
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The whole text must be used up, and a number too large for a double is refused.
    return end == text.c_str() + text.size() && std::isfinite(value);
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    // A character other than a blank is known to exist here, so find_last_not_of finds one.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Up to hours:minutes:seconds, each part a number, an "s" after it allowed; -1 when the text
// is not a time.
double ParseTime(const std::string& text) {
    // Without an "s" or a colon the text is left to be read as a frame number: "12" is frame 12,
    // "12s" a time.
    if (text.empty() || (text.back() != 's' && text.find(':') == std::string::npos)) {
        return -1;
    }
    const std::string rest = text.back() == 's' ? Trim(text.substr(0, text.size() - 1)) : text;
    double total = 0;
    int parts = 0;
    size_t at = 0;
    for (;;) {
        const size_t colon = rest.find(':', at);
        double part = 0;
        if (!ParseNumber(rest.substr(at, colon - at), part) || ++parts > 3) {
            return -1;
        }
        // Each further part shifts the former ones up by 60: "1:02.5" gives 1, then 1 * 60 + 2.5 =
        // 62.5. Parts are not held below 60, so "90:00" is 5400 s.
        total = total * 60 + part;
        if (colon == std::string::npos) {
            return total;
        }
        at = colon + 1;
    }
}

// The index is kept as it is even when it lies outside the video; only the kind tells. Callers
// have to look at m_eKind before using it.
SFrameTarget Named(int64_t frame, int64_t frameCount) {
    SFrameTarget target;
    target.m_llFrame = frame;
    target.m_eKind = frame < 0             ? SFrameTarget::EKind::BeforeFirst
                     : frame >= frameCount ? SFrameTarget::EKind::PastLast
                                           : SFrameTarget::EKind::Frame;
    return target;
}
}  // namespace

SFrameTarget ParseFrameTarget(const std::string& input, int64_t frameTime, int64_t frameCount) {
    std::string text = Trim(input);
    if (frameCount <= 0 || text.empty()) {
        return {};
    }
    // A minus names a place before the first frame, whatever follows is.
    const bool bNegative = text[0] == '-';
    if (bNegative) {
        text = Trim(text.substr(1));
    }
    const double seconds = ParseTime(text);
    if (seconds >= 0) {
        // A time needs the frame duration to become an index; a frame number does not and is still
        // accepted without it.
        if (frameTime <= 0) {
            return {};
        }
        // "-0s" is not before the start and goes on to frame 0.
        if (bNegative && seconds > 0) {
            return Named(-1, frameCount);
        }
        // The frame shown at that time: the last one that starts at or before it.
        const double frame = std::floor(seconds * 1e7 / double(frameTime) + 1e-6);
        // With frames of 400000 units, 12.5 s gives 312.5 and so frame 312. The 1e-6 keeps a
        // rounding error from putting a time on a frame's start into the frame before. The cap
        // keeps the conversion within int64_t.
        return Named(static_cast<int64_t>(std::min(frame, 9e18)), frameCount);
    }
    double number = 0;
    // A fraction without an "s", such as "12.5", is neither a frame nor a time.
    if (!ParseNumber(text, number) || number != std::floor(number)) {
        return {};
    }
    const auto frame = static_cast<int64_t>(std::min(number, 9e18));
    return Named(bNegative ? -frame : frame, frameCount);
}

std::string FormatSeconds(double seconds) {
    const auto ms = static_cast<long long>(std::max(seconds, 0.0) * 1000.0 + 0.5);
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
    return text;
}

// The range ends at the start of the last frame, not at the end of the video: 100 frames of 400000
// units give "0 to 99 (0:00.000 to 0:03.960)".
std::string FrameTargetProblem(const std::string& text, const SFrameTarget& target,
                               int64_t frameTime, int64_t frameCount) {
    const int64_t last = std::max<int64_t>(frameCount - 1, 0);
    char range[160];
    std::snprintf(range, sizeof range, "Frames are numbered 0 to %lld (%s to %s).",
                  static_cast<long long>(last), FormatSeconds(0).c_str(),
                  FormatSeconds(double(last) * double(frameTime) / 1e7).c_str());
    const std::string quoted = "\"" + Trim(text) + "\"";
    switch (target.m_eKind) {
        case SFrameTarget::EKind::BeforeFirst:
            return quoted + " is before the first frame. " + range;
        case SFrameTarget::EKind::PastLast:
            return quoted + " is past the last frame. " + range;
        default:
            return quoted + " is neither a frame number nor a time (such as 12.5s or 1:02.5). " +
                   range;
    }
}
