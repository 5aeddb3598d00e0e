/*
 * Puts the result of an average run on disk, as a mean pair or as one part's exact sums. Both
 * functions take the same path: open temporaries, write into them, commit, and count files only
 * after the commit succeeded. A failed step adds its reason to failures and returns 0 at once.
 */
#include "engine/run/AverageOutput.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include "engine/run/SPartFile.h"
#include "engine/run/TempOutput.h"
#include "output/AverageWriter.h"

int32_t WriteAverageOutput(const float* means, int32_t width, int32_t height,
                           const std::string& base, SWriteFailures& failures) {
    STempOutput ima(base + ".ima");
    STempOutput dim(base + ".dim");
    // Both temporaries are checked before giving up, so two blocked files give two messages, the
    // .dim's first.
    for (const STempOutput* temp : {&dim, &ima}) {
        if (temp->Error()) {
            failures.Add(temp->FinalName() + ": " + std::generic_category().message(temp->Error()));
        }
    }
    if (dim.Error() || ima.Error()) {
        return 0;
    }
    if (!WriteAverageVolumeTo(means, width, height, dim.Path().c_str(), ima.Path().c_str())) {
        failures.Add(base + ".dim/.ima: " + std::generic_category().message(errno));
        return 0;
    }
    std::string failed;
    if (!CommitTogether({&ima, &dim}, failed)) {
        failures.Add(failed + ": " + std::generic_category().message(errno));
        return 0;
    }
    return 2;
}

int32_t WriteAveragePartOutput(const SFrameAccumulator& adder, const SRunRecord& record,
                               SWriteFailures& failures) {
    const SFrameSelection& selection = record.m_selection;
    const std::string name = PartFileName(record.m_strAverageBase, selection.m_llPartFirst,
                                          selection.m_llPartLast, EPartKind::Average);
    // The frame count comes from the adder, not the record, because the sums must later be divided
    // by the frames really added.
    SPartHeader header;
    header.m_eKind = EPartKind::Average;
    header.m_bAsStored = record.m_bAsStored;
    header.m_nWidth = record.m_format.m_nWidth;
    header.m_nHeight = record.m_format.m_nHeight;
    header.m_selection = selection;
    header.m_llFrames = adder.Frames();
    header.m_strTitle = record.m_strTitle;
    // The print is read before the temporary is opened, so an unreadable video ends the call with
    // no output begun.
    std::string why;
    if (!ReadVideoPrint(record.m_strPathName, record.m_llFrameCount, header.m_print, why)) {
        failures.Add(name + ": " + why);
        return 0;
    }
    STempOutput temp(name);
    if (temp.Error()) {
        failures.Add(name + ": " + std::generic_category().message(temp.Error()));
        return 0;
    }
    // The sums as the means lie: the picture as shown, top row first.
    const size_t row = static_cast<size_t>(header.m_nWidth) * 3;
    // Hands out one row of sums at a time: at width 640 a row has 1920 sums, so row 2 starts at
    // sum 3840. Widening r first keeps the product out of 32-bit arithmetic.
    auto rowSums = [&](int32_t r, uint64_t* out) {
        adder.Sums(static_cast<size_t>(r) * row, row, out);
    };
    if (!WriteAveragePart(temp.Path(), header, rowSums, why)) {
        failures.Add(name + ": " + why);
        return 0;
    }
    if (!temp.Commit()) {
        failures.Add(name + ": " + std::generic_category().message(errno));
        return 0;
    }
    return 1;
}
