// Splitting one video into parts that separate processes (or machines) convert side by
// side: molvane-cli plan, and the check of a run's --part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/SCliArgs.h"
#include "cli/SConsole.h"
#include "engine/run/SRunRecord.h"

class SFrameIndex;

// Frames m_llFirst to m_llLast, inclusive.
struct SPartRange {
    int64_t m_llFirst = 0;
    int64_t m_llLast = 0;
};

// The frames args select (--from, --to, --every, --part).
SFrameSelection CliSelection(const SCliArgs& args);

// Splits the selected frames of a video (its index, the file's size in bytes) into at most
// parts ranges that cover them without overlap. Each range but the first starts at a frame
// that decoding can start from without the frames before it (a key frame; the leading
// pictures of an open GOP, shown before their key frame, stay with the range before it,
// whose decoding goes on into the next GOP to reach them). The ranges hold about as many
// coded bytes each (the bytes between key frames, where the container tells them; else as
// many frames), and each holds a selected frame. Fewer ranges where the video has fewer
// places to start from.
std::vector<SPartRange> PlanParts(const SFrameIndex& index, const SFrameSelection& selection,
                                  int parts, int64_t fileSize);

// What keeps a run over args' part from running on a video of count frames (numbered:
// the frames have numbers of an index); empty when nothing does.
std::string PartProblem(const SCliArgs& args, const std::string& video, int64_t count,
                        bool numbered);

// molvane-cli plan: prints the ranges of args' video, "FIRST LAST" a line, or with --json one
// object {"file", "frames", "parts": [[FIRST, LAST], ...]}. The exit status.
int RunPlan(const SCliArgs& args, SConsole& console);

// The ranges of the video at path, for args' selection and args.m_nParts; false with why.
bool PlanVideo(const SCliArgs& args, const std::string& path, std::vector<SPartRange>& ranges,
               int64_t& frames, std::string& why);
