// The frame cache's default budget set for as long as the object lives (or, with no value,
// read from MOLVANE_CACHE_MB as at the start), then forgotten, so that no test leaves its
// budget to the tests after it.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/source/SFrameCache.h"

class SScopedCacheBudget {
public:
    explicit SScopedCacheBudget(std::optional<int64_t> bytes = std::nullopt) { Set(bytes); }
    ~SScopedCacheBudget() { SFrameCache::ForgetDefaultBudget(); }
    SScopedCacheBudget(const SScopedCacheBudget&) = delete;
    SScopedCacheBudget& operator=(const SScopedCacheBudget&) = delete;

    void Set(std::optional<int64_t> bytes) {
        if (bytes) {
            SFrameCache::SetDefaultBudget(*bytes);
        } else {
            SFrameCache::ForgetDefaultBudget();
        }
    }
};
