/*
 * Builds the one line of text that shows a run's progress: a bar, the frame counts, the average
 * rate and, when the total is known, an estimate of the time left.
 */
#include "cli/SProgressBar.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string FormatDuration(double dSeconds) {
    // Rounds to whole seconds: 75.6 gives 76, shown as 1:16. Hours stay in minutes, so 3700 s
    // reads 61:40.
    long long llSeconds = static_cast<long long>(dSeconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", llSeconds / 60, llSeconds % 60);
    return text;
}

}  // namespace

std::string SProgressBar::Format(int64_t llDone, int64_t llTotal, Clock::time_point now) const {
    constexpr int kWidth = 30;
    const double dElapsed = std::chrono::duration<double>(now - m_tStart).count();
    const double dRate = dElapsed > 0 ? static_cast<double>(llDone) / dElapsed : 0.0;

    // A total that was only the container's estimate is passed: the count is unknown.
    if (llDone > llTotal) {
        llTotal = 0;
    }
    std::string strLine = "[";
    int nFilled = 0;
    if (llTotal > 0) {
        // 50 of 200 frames fill 50 * 30 / 200 = 7 marks, rounded down; an unknown total leaves
        // only dots.
        nFilled = static_cast<int>(std::clamp<int64_t>(llDone * kWidth / llTotal, 0, kWidth));
    }
    strLine.append(static_cast<size_t>(nFilled), '#');
    strLine.append(static_cast<size_t>(kWidth - nFilled), '.');
    strLine += "] ";

    char text[128];
    if (llTotal > 0) {
        std::snprintf(text, sizeof text, "%lld/%lld frames", static_cast<long long>(llDone),
                      static_cast<long long>(llTotal));
    } else {
        std::snprintf(text, sizeof text, "%lld frames", static_cast<long long>(llDone));
    }
    strLine += text;
    std::snprintf(text, sizeof text, "  %.1f fps", dRate);
    strLine += text;
    // 150 frames left at 25 fps read 0:06; a zero rate would divide by zero.
    if (llTotal > 0 && dRate > 0 && llDone <= llTotal) {
        strLine += "  " + FormatDuration(static_cast<double>(llTotal - llDone) / dRate) + " left";
    }
    return strLine;
}
