/*
 * Works out the names each video of a call would write and looks them up among the names already
 * claimed and among the input videos. Names are compared after Resolved has brought them to one
 * spelling, so different ways of writing a path still meet. The first clash found ends the search.
 */
#include "cli/OutputCollisions.h"

#include <filesystem>
#include <map>
#include <vector>

#include "engine/run/SPartFile.h"
#include "engine/run/SRunRecord.h"

namespace fs = std::filesystem;

namespace {

// One spelling for every way of naming the same place (relative, "..", links to folders).
std::string Resolved(const std::string& name) {
    // In /data, "out/../clip.avi" becomes "/data/clip.avi" when out is a plain folder. Only the
    // folder is resolved; the last component stays as written. If the folder cannot be resolved,
    // the absolute path is used.
    std::error_code error;
    const fs::path path = fs::absolute(name, error);
    const fs::path folder = fs::weakly_canonical(path.parent_path(), error);
    return (error ? path : folder / path.filename()).string();
}

// The files the command writes for a video, as patterns of names ("_NNNN.png", or the
// format's own ending, stands for every still).
std::vector<std::string> OutputsOf(const SCliArgs& args, const std::string& video) {
    std::string outputBase, averageBase;
    OutputBasesFor(video, fs::path(video).filename().string(), args.m_strOut, outputBase,
                   averageBase);
    // A negative m_llPartFirst means that no --part was given.
    const bool part = args.m_llPartFirst >= 0;
    const int64_t first = args.m_llPartFirst;
    const int64_t last = args.m_llPartLast;
    switch (args.m_eCommand) {
        case ECliCommand::Sequence:
            return {outputBase + "_NNNN." + StillExtension(args.m_stillFormat.m_eFormat)};
        case ECliCommand::Avi:
            return {part ? PartFileName(outputBase, first, last, EPartKind::Avi)
                         : outputBase + ".avi"};
        case ECliCommand::Average:
            if (part) {
                return {PartFileName(averageBase, first, last, EPartKind::Average)};
            }
            return {averageBase + ".dim", averageBase + ".ima"};
        // The frame command lands here too: it takes a single video, so there is no second one to
        // clash with.
        default:
            return {};
    }
}

}  // namespace

std::string FindOutputCollision(const SCliArgs& args) {
    std::map<std::string, size_t> writers;  // resolved name -> the video writing it
    std::map<std::string, size_t> inputs;
    for (size_t i = 0; i < args.m_videos.size(); ++i) {
        // For a video named twice emplace keeps the first index; if the command writes files for
        // it, the writers map finds the repeat below.
        inputs.emplace(Resolved(args.m_videos[i]), i);
    }
    for (size_t i = 0; i < args.m_videos.size(); ++i) {
        for (const std::string& name : OutputsOf(args, args.m_videos[i])) {
            const std::string resolved = Resolved(name);
            // emplace leaves an existing entry alone, so at->second is the video that claimed the
            // name first.
            const auto [at, bNew] = writers.emplace(resolved, i);
            if (!bNew) {
                return "videos " + args.m_videos[at->second] + " and " + args.m_videos[i] +
                       " would both write " + name + ", so nothing was converted";
            }
            const auto input = inputs.find(resolved);
            // Only another video's file counts as a clash here, hence the test on the index.
            if (input != inputs.end() && input->second != i) {
                return "video " + args.m_videos[i] + " would write " + name + ", which is video " +
                       args.m_videos[input->second] + ", so nothing was converted";
            }
        }
    }
    return {};
}
