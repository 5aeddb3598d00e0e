// Key frames as the user steps between them: the frames, in presentation order, whose
// pictures decode without another (the index's keys).
#include <algorithm>
#include <vector>

#include "engine/document/CQuorinDoc.h"
#include "engine/index/SFrameIndex.h"
#include "engine/run/SPlayback.h"

int64_t CQuorinDoc::KeyFrameFrom(int64_t frame, bool bForward) const {
    const std::shared_ptr<SFrameSource> source = m_pPlayback ? m_pPlayback->Source() : nullptr;
    const std::shared_ptr<const SFrameIndex> index = source ? source->Index() : nullptr;
    if (!index) {
        return -1;
    }
    // Keys come in decoding order, which is not always the order they are shown in.
    std::vector<int64_t> keys;
    keys.reserve(index->Keys().size());
    for (const SFrameIndex::SKey& key : index->Keys()) {
        const int64_t number = !index->ByTime()              ? key.llFirstFrame
                               : key.llPts == AV_NOPTS_VALUE ? -1
                                                             : index->FrameAt(key.llPts);
        if (number >= 0 && number < index->Count()) {
            keys.push_back(number);
        }
    }
    std::sort(keys.begin(), keys.end());
    if (bForward) {
        const auto next = std::upper_bound(keys.begin(), keys.end(), frame);
        return next == keys.end() ? -1 : *next;
    }
    const auto after = std::lower_bound(keys.begin(), keys.end(), frame);
    return after == keys.begin() ? -1 : *(after - 1);
}
