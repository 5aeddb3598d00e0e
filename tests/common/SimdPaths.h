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

// Plain first, then every wider path the processor has; a test comparing them skips
// itself where there is only the plain one.
inline std::vector<SSimdPath> SimdPathsOfThisMachine() {
    std::vector<SSimdPath> paths;
    for (const SSimdPath& path :
         {SSimdPath{"plain", ESimdLevel::Plain}, SSimdPath{"sse2", ESimdLevel::Sse2},
          SSimdPath{"ssse3", ESimdLevel::Ssse3}, SSimdPath{"avx2", ESimdLevel::Avx2},
          SSimdPath{"avx512", ESimdLevel::Avx512}}) {
        if (SimdLevelAvailable(path.m_nLevel)) {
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
