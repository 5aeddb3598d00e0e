// A one-line progress bar for a terminal: frames done of total, frames per second and
// the time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class SProgressBar {
public:
    using Clock = std::chrono::steady_clock;

    explicit SProgressBar(Clock::time_point start = Clock::now()) : m_tStart(start) {}

    // The line for llDone frames of llTotal (0 when unknown; an estimate that llDone has
    // passed counts as unknown) at time now, without a
    // line end; the rate is taken over the whole run so far.
    std::string Format(int64_t llDone, int64_t llTotal, Clock::time_point now) const;

private:
    Clock::time_point m_tStart;
};
