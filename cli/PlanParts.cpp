/*
 * Splits a video's selected frames into ranges for separate runs, and checks a given range against
 * a video. RunPlan prints what PlanVideo finds; PlanVideo reads the index, checks the selection
 * and hands both to PlanParts, which works from the index and the file size alone. PlanParts lists
 * the frames where a part may start, then picks for each cut the free start nearest an even share
 * of the coded bytes.
 */
#include "cli/PlanParts.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "cli/JsonText.h"
#include "engine/index/SFrameIndex.h"
#include "engine/source/SFrameSource.h"

namespace {

// Whether frames first to last hold a frame of the selection.
bool HoldsSelected(const SFrameSelection& selection, int64_t first, int64_t last) {
    // At least 1, so that the division below is never by zero.
    const int64_t every = std::max<int64_t>(selection.m_llEvery, 1);
    const int64_t from = selection.m_llFrom;
    // Rounds up to the next selected frame: with from 5, every 10 and first 16 this is 5 + (11 +
    // 9) / 10 * 10 = 25. The end of the selection is not looked at, so callers must pass a last
    // that lies within it.
    const int64_t next = first <= from ? from : from + (first - from + every - 1) / every * every;
    return next <= last;
}

}  // namespace

SFrameSelection CliSelection(const SCliArgs& args) {
    SFrameSelection selection;
    selection.m_llFrom = args.m_llFrom;
    selection.m_llTo = args.m_llTo;
    selection.m_llEvery = args.m_llEvery;
    selection.m_llPartFirst = args.m_llPartFirst;
    selection.m_llPartLast = args.m_llPartLast;
    return selection;
}

std::vector<SPartRange> PlanParts(const SFrameIndex& index, const SFrameSelection& selection,
                                  int parts, int64_t fileSize) {
    const int64_t count = index.Count();
    const int64_t first = selection.First();
    const int64_t last = selection.Last(count);
    if (count <= 0 || last < first) {
        return {};
    }
    // Where a part may start: the first frame shown of each GOP, which is its key frame
    // (leading pictures of an open GOP decode from the key frame before theirs).
    std::vector<int64_t> starts;
    // Begins after first, because the first part starts there whether or not it is a key frame.
    for (int64_t n = first + 1; n <= last; ++n) {
        if (index.KeyFor(n) != index.KeyFor(n - 1)) {
            starts.push_back(n);
        }
    }
    // Coded bytes: from the key frame a part decodes from to the one after its last frame.
    const std::vector<SFrameIndex::SKey>& keys = index.Keys();
    bool bBytes = fileSize > 0;
    for (size_t k = 0; bBytes && k < keys.size(); ++k) {
        // Byte positions count only if all are known, strictly rising and inside the file. One
        // that is not switches the whole plan to frame numbers, since the two scales cannot be
        // mixed.
        bBytes = keys[k].llPos >= 0 && (k == 0 || keys[k].llPos > keys[k - 1].llPos) &&
                 keys[k].llPos < fileSize;
    }
    // The place of frame n on the scale in use: the byte position of its key frame, or the frame
    // number itself.
    auto offset = [&](int64_t n) -> double {
        return bBytes ? static_cast<double>(keys[index.KeyFor(n)].llPos) : static_cast<double>(n);
    };
    const size_t lastKey = index.KeyFor(last);
    const double begin = offset(first);
    // The end on the same scale: one past the last frame, or the position of the next key frame,
    // or the file size when the last GOP of the file is included.
    const double end = !bBytes                     ? static_cast<double>(last + 1)
                       : lastKey + 1 < keys.size() ? static_cast<double>(keys[lastKey + 1].llPos)
                                                   : static_cast<double>(fileSize);

    // No more parts than places to start them.
    parts = static_cast<int>(
        std::min<size_t>(static_cast<size_t>(std::max(parts, 1)), starts.size() + 1));
    std::vector<int64_t> bounds;  // the first frame of each part after the first
    size_t next = 0;              // the first start still free
    int64_t partStart = first;
    for (int i = 1; i < parts; ++i) {
        // Leave a start for each part still to come.
        const size_t left = static_cast<size_t>(parts - 1 - i);
        // Earlier cuts may have moved on and used up starts; the plan then settles for fewer
        // parts.
        if (next + left >= starts.size()) {
            break;
        }
        // The last index this cut may take. With 5 starts and 4 parts the first cut has left = 2
        // and may go up to index 2, which keeps 3 and 4 for the other two cuts.
        const size_t most = starts.size() - 1 - left;
        // From 0 to 1000 in 4 parts the targets are 250, 500 and 750. They are measured from the
        // beginning, so a cut that misses its target does not shift the later targets.
        const double target = begin + (end - begin) * i / parts;
        // The start nearest the target: the first at or past it, or the one before.
        size_t j = static_cast<size_t>(
            std::lower_bound(starts.begin() + static_cast<std::ptrdiff_t>(next),
                             starts.begin() + static_cast<std::ptrdiff_t>(most) + 1, target,
                             [&](int64_t n, double t) { return offset(n) < t; }) -
            starts.begin());
        // j is most + 1 when all candidates lie before the target, and must then step back.
        // Otherwise the nearer start wins, the earlier one on a tie: for target 250 and starts at
        // 200 and 320, 50 against 70 picks 200. j > next keeps it from returning to a start
        // already used.
        if (j > next &&
            (j > most || target - offset(starts[j - 1]) <= offset(starts[j]) - target)) {
            --j;
        }
        // The part it ends must hold a selected frame.
        while (j <= most && !HoldsSelected(selection, partStart, starts[j] - 1)) {
            ++j;
        }
        // No permitted start works, so the remaining cuts are dropped and the last part takes the
        // rest.
        if (j > most) {
            break;
        }
        bounds.push_back(starts[j]);
        partStart = starts[j];
        next = j + 1;
    }
    // The loop above checks the part before each cut, not the one after the last. Dropping a bound
    // joins that tail to the part before it; with no bounds left there is a single range.
    while (!bounds.empty() && !HoldsSelected(selection, bounds.back(), last)) {
        bounds.pop_back();
    }
    std::vector<SPartRange> ranges;
    int64_t from = first;
    // Each bound closes one range and opens the next: bounds 250 and 500 over frames 0 to 749 give
    // 0-249, 250-499 and 500-749.
    for (const int64_t bound : bounds) {
        ranges.push_back({from, bound - 1});
        from = bound;
    }
    ranges.push_back({from, last});
    return ranges;
}

std::string PartProblem(const SCliArgs& args, const std::string& video, int64_t count,
                        bool numbered) {
    if (args.m_llPartFirst < 0) {
        return {};
    }
    const std::string part =
        std::to_string(args.m_llPartFirst) + "-" + std::to_string(args.m_llPartLast);
    // Tested before the range, because a comparison with count means something only when frames
    // have numbers.
    if (!numbered) {
        return video + " cannot be converted in parts: its frames cannot be told by number";
    }
    if (args.m_llPartLast >= count) {
        return "part " + part + " lies outside " + video + ", which has " + std::to_string(count) +
               " frames";
    }
    // A part inside the video can still be empty: --every 100 with part 101-150 selects nothing.
    if (CliSelection(args).Count(count) == 0) {
        return "part " + part + " of " + video + " holds none of the frames selected";
    }
    return {};
}

bool PlanVideo(const SCliArgs& args, const std::string& path, std::vector<SPartRange>& ranges,
               int64_t& frames, std::string& why) {
    // The index alone: nothing needs decoding.
    SSourceResult result;
    const std::shared_ptr<const SFrameIndex> index =
        SFrameSource::ReadIndex(path, &result, CliOpenOptions(args));
    if (!index || index->Count() <= 0) {
        // NotPositioned, or success without a usable index, gets the advice to convert in one
        // process; other failures keep their own message.
        why = result.m_eResult == ESourceResult::NotPositioned || result.Ok()
                  ? path + " cannot be split: its frames cannot be told by number (" +
                        result.m_strMessage + "); convert it in one process"
                  : result.m_strMessage;
        return false;
    }
    frames = index->Count();
    SFrameSelection selection = CliSelection(args);
    // The plan covers the whole selection, so part limits are cleared.
    selection.m_llPartFirst = selection.m_llPartLast = -1;
    // A negative m_llTo stands for the last frame and passes this test.
    if (args.m_llFrom >= frames || args.m_llTo >= frames) {
        why = "frames " + std::to_string(args.m_llFrom) + " to " +
              (args.m_llTo < 0 ? std::string("the last") : std::to_string(args.m_llTo)) +
              " are outside " + path + ", which has " + std::to_string(frames) + " frames";
        return false;
    }
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    // When the size cannot be read, 0 makes PlanParts balance by frames instead of bytes.
    ranges = PlanParts(*index, selection, args.m_nParts, error ? 0 : static_cast<int64_t>(size));
    return true;
}

int RunPlan(const SCliArgs& args, SConsole& console) {
    // front() needs a video to be there; ParseCliArgs refuses plan with any number of files but
    // one.
    const std::string& video = args.m_videos.front();
    std::vector<SPartRange> ranges;
    int64_t frames = 0;
    std::string why;
    const bool ok = PlanVideo(args, video, ranges, frames, why);
    if (!ok) {
        console.Error("molvane-cli: " + why);
        return 1;
    }
    if (args.m_bJson) {
        std::string line = "{\"file\":" + JsonString(video) +
                           ",\"frames\":" + std::to_string(frames) + ",\"parts\":[";
        for (size_t i = 0; i < ranges.size(); ++i) {
            line += (i ? ",[" : "[") + std::to_string(ranges[i].m_llFirst) + "," +
                    std::to_string(ranges[i].m_llLast) + "]";
        }
        console.Info(line + "]}");
        return 0;
    }
    for (const SPartRange& range : ranges) {
        console.Info(std::to_string(range.m_llFirst) + " " + std::to_string(range.m_llLast));
    }
    return 0;
}
