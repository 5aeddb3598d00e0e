/*
 * Joins part files in stages, each of which must pass before the next: read all headers, compare
 * the parts with the first, sort them by first frame, refuse overlaps, refuse gaps, and only then
 * write. Later stages rely on earlier ones: the overlap and gap checks need sorted parts, and both
 * writers take size and title from the first header because the comparison has found them equal.
 * The part files are deleted only after the writer has reported success, so a failed merge leaves
 * them for another try.
 */
#include "cli/MergeParts.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "engine/run/AccumulateFrame.h"
#include "engine/run/AverageOutput.h"
#include "engine/run/SPartFile.h"
#include "engine/run/TempOutput.h"
#include "output/AviJoin.h"

namespace fs = std::filesystem;

namespace {

// Path and header travel together, so sorting the parts keeps each header with the file it was
// read from.
struct SPart {
    std::string m_strPath;
    SPartHeader m_header;
};

// Both ends are inclusive; a range of one frame reads "frame 7" rather than "frames 7 to 7".
std::string Frames(int64_t first, int64_t last) {
    return first == last ? "frame " + std::to_string(first)
                         : "frames " + std::to_string(first) + " to " + std::to_string(last);
}

// Rebuilds the options as they are typed, for the message that shows how two parts differ. A
// negative m_llTo means that no end was given, so --to is left out.
std::string RunOptions(const SPartHeader& h) {
    const SFrameSelection& s = h.m_selection;
    std::string text = "--from " + std::to_string(s.m_llFrom) +
                       (s.m_llTo < 0 ? std::string() : " --to " + std::to_string(s.m_llTo)) +
                       " --every " + std::to_string(s.m_llEvery);
    if (h.m_bAsStored) {
        text += " --no-autorotate";
    }
    return h.m_strOptions.empty() ? text : text + " " + h.m_strOptions;
}

// Why b cannot be joined with a (empty when it can).
std::string Mismatch(const SPart& a, const SPart& b) {
    const SPartHeader& p = a.m_header;
    const SPartHeader& q = b.m_header;
    const std::string both = a.m_strPath + " and " + b.m_strPath;
    // The order of the tests decides the message: a different kind is named before a different
    // video, and that before different options.
    if (p.m_eKind != q.m_eKind) {
        return both + " are parts of different conversions (an average and an AVI file)";
    }
    // The print tells files apart even when their titles agree; the message then adds "not the
    // same file", as two equal titles would explain nothing.
    if (!(p.m_print == q.m_print) || p.m_strTitle != q.m_strTitle) {
        return both + " are parts of different videos (" + p.m_strTitle + ", " + q.m_strTitle +
               (p.m_strTitle == q.m_strTitle ? ", not the same file" : "") + ")";
    }
    const SFrameSelection& s = p.m_selection;
    const SFrameSelection& t = q.m_selection;
    // m_llPartFirst and m_llPartLast are not compared, since the parts of one run differ in
    // exactly those.
    if (s.m_llFrom != t.m_llFrom || s.m_llTo != t.m_llTo || s.m_llEvery != t.m_llEvery ||
        p.m_bAsStored != q.m_bAsStored || p.m_strOptions != q.m_strOptions ||
        p.m_nWidth != q.m_nWidth || p.m_nHeight != q.m_nHeight) {
        return both + " were made with different options (" + RunOptions(p) + "; " + RunOptions(q) +
               ")";
    }
    return {};
}

// The selected frames that no part holds, as "frames A to B" pieces; parts sorted.
std::vector<std::string> Missing(const std::vector<SPart>& parts) {
    // Needs at least one part. The first header stands for all, as RunMerge has compared the
    // others with it.
    const SPartHeader& h = parts.front().m_header;
    SFrameSelection whole = h.m_selection;
    // -1 lifts the part limits, so that First and Last give the ends of the whole selection.
    whole.m_llPartFirst = whole.m_llPartLast = -1;
    const int64_t count = h.m_print.m_llFrames;
    std::vector<std::string> gaps;
    auto gap = [&](int64_t from, int64_t to) {
        // The selected frames from `from` to `to`.
        SFrameSelection piece = whole;
        piece.m_llPartFirst = from;
        piece.m_llPartLast = to;
        // Adjacent parts give a range with from one above to, which the first test drops. With
        // --every 10, parts 0-95 and 100-199 leave 96 to 99 uncovered, but none of those is
        // selected, so Count is 0 and no gap is reported.
        if (from <= to && piece.Count(count) > 0) {
            gaps.push_back(Frames(piece.First(), piece.Last(count)));
        }
    };
    int64_t next = whole.First();
    for (const SPart& part : parts) {
        gap(next, part.m_header.m_selection.m_llPartFirst - 1);
        // A part that ends before the selection begins must not pull next back: with --from 50 and
        // a part 0-20, next stays 50.
        next = std::max(next, part.m_header.m_selection.m_llPartLast + 1);
    }
    gap(next, whole.Last(count));
    return gaps;
}

// Adds the parts' sums and writes the mean; false with why.
bool MergeAverage(const std::vector<SPart>& parts, const std::string& base, std::string& why) {
    const SPartHeader& h = parts.front().m_header;
    // Three totals per pixel, widened to size_t before multiplying so that the product is not
    // formed in int. The buffers of this size can fail to allocate, which RunMerge catches.
    const size_t count = static_cast<size_t>(h.m_nWidth) * static_cast<size_t>(h.m_nHeight) * 3;
    std::vector<uint64_t> totals(count, 0);
    int64_t frames = 0;
    for (const SPart& part : parts) {
        if (!AddPartSums(part.m_strPath, part.m_header, totals.data(), why)) {
            why = part.m_strPath + ": " + why;
            return false;
        }
        // This is the divisor of the mean, so it must count the frames of each part whose sums
        // went into totals.
        frames += part.m_header.m_llFrames;
    }
    // The mean as one run forms it: each exact sum / (255 x frames), in double, as float.
    std::vector<float> means(count);
    constexpr size_t kPiece = 4096;
    // FormMeans also takes an array of 32-bit sums. Here the whole sum is in totals, so one short
    // block of zeros serves each piece, and the buffer need not be as long as the frame.
    const std::vector<uint32_t> none(kPiece, 0);
    for (size_t at = 0; at < count; at += kPiece) {
        // The last piece may be shorter: a count of 12000 is done as 4096, 4096 and 3808 values.
        FormMeans(means.data() + at, none.data(), totals.data() + at, std::min(kPiece, count - at),
                  frames);
    }
    SWriteFailures failures;
    // 2 matches the pair of files, .dim and .ima; any other result counts as a failure.
    if (WriteAverageOutput(means.data(), h.m_nWidth, h.m_nHeight, base, failures) != 2) {
        why = failures.Summary();
        return false;
    }
    return true;
}

// Copies the parts' packets into one AVI file; false with why.
bool MergeAvi(const std::vector<SPart>& parts, const std::string& base, std::string& why) {
    const std::string name = base + ".avi";
    // The AVI is built under a temporary name and gets its final one at Commit, so the early
    // returns leave no half-written file under the final name.
    STempOutput temp(name);
    if (temp.Error()) {
        why = name + ": " + std::generic_category().message(temp.Error());
        return false;
    }
    // The two lists run in parallel: frames[i] belongs to paths[i]. Their order is that of the
    // sorted parts, which the joined video needs to play in the right order.
    std::vector<std::string> paths;
    std::vector<int64_t> frames;
    for (const SPart& part : parts) {
        paths.push_back(part.m_strPath);
        frames.push_back(part.m_header.m_llFrames);
    }
    const SAviResult joined = JoinAviFiles(paths, frames, temp.Path(), name);
    if (!joined.Ok()) {
        why = temp.NameFinal(joined.m_strMessage);
        return false;
    }
    if (!temp.Commit()) {
        why = name + ": " + std::generic_category().message(errno);
        return false;
    }
    return true;
}

}  // namespace

int RunMerge(const SCliArgs& args, SConsole& console) {
    std::vector<SPart> parts;
    for (const std::string& path : args.m_videos) {
        SPart part{path, {}};
        std::string why;
        if (!ReadPartHeader(path, part.m_header, why)) {
            console.Error("molvane-cli: cannot merge " + path + ": " + why);
            return 1;
        }
        parts.push_back(std::move(part));
    }
    // Comparing with the first part is enough, since the compared fields must be equal. This runs
    // before the sort, so parts[0] is still the first file named on the command line.
    for (size_t i = 1; i < parts.size(); ++i) {
        if (const std::string mismatch = Mismatch(parts[0], parts[i]); !mismatch.empty()) {
            console.Error("molvane-cli: " + mismatch + "; nothing was merged");
            return 2;
        }
    }
    std::stable_sort(parts.begin(), parts.end(), [](const SPart& a, const SPart& b) {
        return a.m_header.m_selection.m_llPartFirst < b.m_header.m_selection.m_llPartFirst;
    });
    // After the sort only neighbours need checking: if each part begins after the one before it
    // ends, no two overlap. Ends are inclusive, so 0-99 and 99-150 overlap while 0-99 and 100-150
    // do not. A file named twice is caught here too.
    for (size_t i = 1; i < parts.size(); ++i) {
        const SFrameSelection& a = parts[i - 1].m_header.m_selection;
        const SFrameSelection& b = parts[i].m_header.m_selection;
        if (b.m_llPartFirst <= a.m_llPartLast) {
            console.Error("molvane-cli: " + parts[i - 1].m_strPath + " (" +
                          Frames(a.m_llPartFirst, a.m_llPartLast) + ") and " + parts[i].m_strPath +
                          " (" + Frames(b.m_llPartFirst, b.m_llPartLast) +
                          ") overlap; nothing was merged");
            return 2;
        }
    }
    // Refers into parts, which must not be reordered or resized from here on.
    const SPartHeader& header = parts.front().m_header;
    if (const std::vector<std::string> gaps = Missing(parts); !gaps.empty()) {
        std::string list;
        for (const std::string& gap : gaps) {
            list += (list.empty() ? "" : ", ") + gap;
        }
        console.Error("molvane-cli: no part of " + header.m_strTitle + " holds " + list +
                      "; nothing was merged");
        return 1;
    }
    // The parts are sorted by now, so the default folder is that of the part with the lowest
    // frames. A bare file name has no parent, and the output then goes to the current folder.
    const fs::path folder = args.m_strOut.empty() ? fs::path(parts.front().m_strPath).parent_path()
                                                  : fs::path(args.m_strOut);
    const std::string base =
        (folder.empty() ? fs::path(header.m_strTitle) : folder / header.m_strTitle).string();
    const bool average = header.m_eKind == EPartKind::Average;
    std::string why;
    bool merged = false;
    try {
        // merged stays false when an allocation throws, so the failure branch below serves that
        // case as well.
        merged = average ? MergeAverage(parts, base, why) : MergeAvi(parts, base, why);
    } catch (const std::bad_alloc&) {
        why = "out of memory for the sums of " + std::to_string(header.m_nWidth) + " x " +
              std::to_string(header.m_nHeight) + " frames";
    }
    if (!merged) {
        console.Error("molvane-cli: nothing was merged: " + why);
        return 1;
    }
    int64_t frames = 0;
    for (const SPart& part : parts) {
        frames += part.m_header.m_llFrames;
        std::error_code error;
        // remove also returns false, without an error, for a file that is already gone, and that
        // is not reported. A part that cannot be removed gives a message but leaves the status at
        // 0, as the output is in place.
        if (!fs::remove(part.m_strPath, error) && error) {
            console.Error("molvane-cli: " + part.m_strPath +
                          " could not be removed: " + error.message());
        }
    }
    console.Info("Merged " + std::to_string(parts.size()) + " parts, " + std::to_string(frames) +
                 " frames, into " + (average ? base + ".dim and " + base + ".ima" : base + ".avi"));
    return 0;
}
