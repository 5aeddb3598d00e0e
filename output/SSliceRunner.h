// Runs the slices a codec hands to AVCodecContext::execute on threads of our own, the
// longest first. libavcodec's own slice threads take a picture's slices in their order,
// so a long slice taken last is coded alone while the other cores wait for it. A slice
// costs about what the same slice cost in the picture before, so taking them by those
// times, longest first, leaves only a short slice for the end of each picture.
#pragma once

#include <memory>
#include <vector>

struct AVCodecContext;
class SWorkerPool;

class SSliceRunner {
public:
    // Starts nThreads threads (at least one) to run slices beside the calling thread.
    // Throws SWorkerStartError when they cannot start.
    explicit SSliceRunner(int nThreads);
    ~SSliceRunner();
    SSliceRunner(const SSliceRunner&) = delete;
    SSliceRunner& operator=(const SSliceRunner&) = delete;

    // From now on pContext runs its slices here. Call after avcodec_open2 (which sets
    // execute) on a context opened with one thread; the runner must outlive the context.
    void Attach(AVCodecContext* pContext);

private:
    static int Execute(AVCodecContext* pContext, int (*fnSlice)(AVCodecContext*, void*),
                       void* pArgs, int* pResults, int nCount, int nArgSize);
    void Run(AVCodecContext* pContext, int (*fnSlice)(AVCodecContext*, void*), char* pArgs,
             int* pResults, int nCount, int nArgSize);

    std::unique_ptr<SWorkerPool> m_pPool;
    std::vector<double> m_vSeconds;  // what each slice took last time
    std::vector<int> m_vOrder;       // the slices, longest first
};
