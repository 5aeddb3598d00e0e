#include "output/SimdLevel.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/cpu.h>
}

namespace {

// -1 when MOLVANE_SIMD is unset or names no level.
int NamedLevel() {
    const char* value = std::getenv("MOLVANE_SIMD");
    if (value == nullptr) {
        return -1;
    }
    if (std::strcmp(value, "plain") == 0) {
        return static_cast<int>(ESimdLevel::Plain);
    }
    if (std::strcmp(value, "avx2") == 0) {
        return static_cast<int>(ESimdLevel::Avx2);
    }
    if (std::strcmp(value, "avx512") == 0) {
        return static_cast<int>(ESimdLevel::Avx512);
    }
    return -1;
}

}  // namespace

ESimdLevel ProcessorSimdLevel() {
#if defined(__x86_64__)
    static const ESimdLevel s_level = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
            return ESimdLevel::Plain;
        }
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
            __builtin_cpu_supports("avx512bw")) {
            return ESimdLevel::Avx512;
        }
        return ESimdLevel::Avx2;
    }();
    return s_level;
#else
    return ESimdLevel::Plain;
#endif
}

ESimdLevel SimdLevel() {
    const int processor = static_cast<int>(ProcessorSimdLevel());
    const int named = NamedLevel();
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
    if (named == static_cast<int>(ESimdLevel::Plain)) {
        flags = 0;
    } else if (named == static_cast<int>(ESimdLevel::Avx2)) {
        flags &= ~(AV_CPU_FLAG_AVX512 | AV_CPU_FLAG_AVX512ICL);
    }
    av_force_cpu_flags(flags);
}
