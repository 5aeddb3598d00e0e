#include "output/SimdLevel.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr ESimdLevel kLevels[] = {ESimdLevel::Plain, ESimdLevel::Sse2, ESimdLevel::Ssse3,
                                  ESimdLevel::Avx2};

ESimdLevel ProcessorLevel() {
    ESimdLevel best = ESimdLevel::Plain;
    for (ESimdLevel level : kLevels) {
        if (SimdLevelAvailable(level)) {
            best = level;
        }
    }
    return best;
}

ESimdLevel ChooseLevel() {
    const ESimdLevel best = ProcessorLevel();
    const char* name = std::getenv("MOLVANE_SIMD");
    if (!name) {
        return best;
    }
    for (ESimdLevel level : kLevels) {
        if (std::strcmp(name, SimdLevelName(level)) == 0) {
            return level < best ? level : best;
        }
    }
    return best;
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
            return __builtin_cpu_supports("avx2");
    }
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
    }
    return "plain";
}

ESimdLevel SimdLevel() {
    static const ESimdLevel level = ChooseLevel();
    return level;
}
