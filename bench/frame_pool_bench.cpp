// Page faults while decoding and keeping every frame of a clip (as stepping back through a
// GOP keeps them in the cache), after the frame pool has faulted in memory for them while
// idle and without that. The figure depends on the host (its huge pages, its kernel), so it
// is measured here rather than asserted in a test.
//   frame_pool_bench CLIP
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/source/SFrameDecoder.h"
#include "engine/media/SMediaFile.h"

namespace {

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Faults a frame while keeping every frame; -1 when the clip does not decode.
double FaultsPerFrame(const std::string& path, bool prefault, long* pagesPerFrame) {
    std::string error;
    auto file = SMediaFile::Open(path, &error);
    if (!file) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return -1;
    }
    int stream = 0;
    while (stream < file->StreamCount() && file->Stream(stream).type != AVMEDIA_TYPE_VIDEO) {
        ++stream;
    }
    auto decoder = SFrameDecoder::Open(file, stream, &error);
    if (!decoder || decoder->Next() != SFrameDecoder::EResult::Frame) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        return -1;
    }
    std::vector<AVFrame*> kept = {av_frame_clone(decoder->CurrentFrame())};
    while (prefault && decoder->Prefault(1000, int64_t{1} << 30)) {
    }
    const long before = MinorFaults();
    while (decoder->Next() == SFrameDecoder::EResult::Frame) {
        kept.push_back(av_frame_clone(decoder->CurrentFrame()));
    }
    const long faults = MinorFaults() - before;
    *pagesPerFrame =
        static_cast<long>(kept[0]->buf[0]->size) / static_cast<long>(sysconf(_SC_PAGESIZE));
    const double perFrame = static_cast<double>(faults) / static_cast<double>(kept.size() - 1);
    for (AVFrame* frame : kept) {
        av_frame_free(&frame);
    }
    return perFrame;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: frame_pool_bench CLIP\n");
        return 2;
    }
    long pages = 0;
    const double prefaulted = FaultsPerFrame(argv[1], true, &pages);
    const double lazy = FaultsPerFrame(argv[1], false, &pages);
    if (prefaulted < 0 || lazy < 0) {
        return 1;
    }
    std::printf(
        "page faults a frame kept: %.0f with memory faulted in beforehand, %.0f without "
        "(a frame is %ld pages)\n",
        prefaulted, lazy, pages);
    return 0;
}
