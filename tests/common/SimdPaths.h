// The vector paths this machine can take, and MOLVANE_SIMD set to one of them for a scope,
// so that a test runs each path and compares it with the plain one.
#pragma once

#include <cstdlib>
#include <vector>

#include "output/SimdLevel.h"

extern "C" {
#include <libavutil/cpu.h>
}

struct SSimdPath {
    const char* m_pszName;  // MOLVANE_SIMD's value
    ESimdLevel m_nLevel;
};

// Plain first, then every wider path the processor has.
inline std::vector<SSimdPath> SimdPathsOfThisMachine() {
    std::vector<SSimdPath> paths;
    for (const SSimdPath& path :
         {SSimdPath{"plain", ESimdLevel::Plain}, SSimdPath{"avx2", ESimdLevel::Avx2},
          SSimdPath{"avx512", ESimdLevel::Avx512}}) {
        if (path.m_nLevel <= ProcessorSimdLevel()) {
            paths.push_back(path);
        }
    }
    return paths;
}

// Forces a path while it lives (no conversion may run on another thread as it changes).
class SForcedSimd {
public:
    explicit SForcedSimd(const SSimdPath& path) { setenv("MOLVANE_SIMD", path.m_pszName, 1); }
    ~SForcedSimd() {
        unsetenv("MOLVANE_SIMD");
        av_force_cpu_flags(-1);  // FFmpeg back to the processor's own flags
    }
    SForcedSimd(const SForcedSimd&) = delete;
    SForcedSimd& operator=(const SForcedSimd&) = delete;
};
