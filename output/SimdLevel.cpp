/*
 * Finds the vector level by testing the processor and reading MOLVANE_SIMD, and applies the named
 * level to FFmpeg as a set of CPU flags. The processor's level is worked out once and kept, while
 * the variable is read at each call, so SimdLevel can change its answer during a run.
 * LimitFfmpegSimd changes a setting of the whole process and does not go through SimdLevel: it
 * masks the flags FFmpeg itself detected.
 */
#include "output/SimdLevel.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/cpu.h>
}

namespace {

// Narrowest first: ProcessorSimdLevel climbs this list and stops at the first level the processor
// lacks.
constexpr ESimdLevel kLevels[] = {ESimdLevel::Plain, ESimdLevel::Sse2, ESimdLevel::Ssse3,
                                  ESimdLevel::Avx2, ESimdLevel::Avx512};

// -1 when MOLVANE_SIMD is unset or names no level.
int NamedLevel() {
    const char* value = std::getenv("MOLVANE_SIMD");
    if (value == nullptr) {
        return -1;
    }
    for (ESimdLevel level : kLevels) {
        if (std::strcmp(value, SimdLevelName(level)) == 0) {
            return static_cast<int>(level);
        }
    }
    return -1;
}

}  // namespace

bool SimdLevelAvailable(ESimdLevel level) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    switch (level) {
        case ESimdLevel::Plain:
            return true;
        case ESimdLevel::Sse2:
            return __builtin_cpu_supports("sse2");
        case ESimdLevel::Ssse3:
            return __builtin_cpu_supports("ssse3");
        case ESimdLevel::Avx2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        case ESimdLevel::Avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512bw");
    }
    // Reached only by a value outside the enumeration.
    return false;
#else
    return level == ESimdLevel::Plain;
#endif
}

const char* SimdLevelName(ESimdLevel level) {
    switch (level) {
        case ESimdLevel::Plain:
            return "plain";
        case ESimdLevel::Sse2:
            return "sse2";
        case ESimdLevel::Ssse3:
            return "ssse3";
        case ESimdLevel::Avx2:
            return "avx2";
        case ESimdLevel::Avx512:
            return "avx512";
    }
    return "plain";
}

ESimdLevel ProcessorSimdLevel() {
    // A local static is initialised once even when several threads call together.
    static const ESimdLevel s_level = [] {
        ESimdLevel best = ESimdLevel::Plain;
        for (ESimdLevel level : kLevels) {
            if (!SimdLevelAvailable(level)) {
                break;  // each level includes the ones below it
            }
            best = level;
        }
        return best;
    }();
    return s_level;
}

ESimdLevel SimdLevel() {
    const int processor = static_cast<int>(ProcessorSimdLevel());
    const int named = NamedLevel();
    // On an AVX2 processor (3), sse2 (1) gives 1, while avx512 (4) and no name (-1) both give 3.
    return static_cast<ESimdLevel>(named >= 0 && named < processor ? named : processor);
}

void LimitFfmpegSimd() {
    const int named = NamedLevel();
    if (named < 0) {
        return;
    }
    // The processor's own flags, then those above the level taken away.
    av_force_cpu_flags(-1);
    int flags = av_get_cpu_flags();
    // The masks can only take flags away, so naming a level the processor lacks adds nothing.
    switch (static_cast<ESimdLevel>(named)) {
        case ESimdLevel::Plain:
            flags = 0;
            break;
        case ESimdLevel::Sse2:
            flags &= AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_CMOV | AV_CPU_FLAG_SSE |
                     AV_CPU_FLAG_SSE2;
            break;
        case ESimdLevel::Ssse3:
            flags &= AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_CMOV | AV_CPU_FLAG_SSE |
                     AV_CPU_FLAG_SSE2 | AV_CPU_FLAG_SSE3 | AV_CPU_FLAG_SSSE3;
            break;
        case ESimdLevel::Avx2:
            // Only the AVX-512 flags go; others such as FMA stay as detected.
            flags &= ~(AV_CPU_FLAG_AVX512 | AV_CPU_FLAG_AVX512ICL);
            break;
        case ESimdLevel::Avx512:
            break;
    }
    av_force_cpu_flags(flags);
}
