/*
 * Takes over a codec context's slice loop and shares the slices among the pool's threads. Attach
 * stores the runner in the context's opaque field and Execute in its hook; Execute finds the
 * runner there again and hands the job to Run. Each Run orders the slices by the times the
 * previous one left in m_vSeconds and then replaces those times.
 */
#include "output/SSliceRunner.h"

#include "base/SWorkerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>

extern "C" {
#include <libavcodec/avcodec.h>
}

SSliceRunner::SSliceRunner(int nThreads)
    : m_pPool(std::make_unique<SWorkerPool>("the threads that code the slices",
                                            std::max(nThreads, 1))) {}

SSliceRunner::~SSliceRunner() = default;

void SSliceRunner::Attach(AVCodecContext* pContext) {
    pContext->opaque = this;
    pContext->execute = &SSliceRunner::Execute;
}

int SSliceRunner::Execute(AVCodecContext* pContext, int (*fnSlice)(AVCodecContext*, void*),
                          void* pArgs, int* pResults, int nCount, int nArgSize) {
    static_cast<SSliceRunner*>(pContext->opaque)
        ->Run(pContext, fnSlice, static_cast<char*>(pArgs), pResults, nCount, nArgSize);
    return 0;
}

void SSliceRunner::Run(AVCodecContext* pContext, int (*fnSlice)(AVCodecContext*, void*),
                       char* pArgs, int* pResults, int nCount, int nArgSize) {
    using Clock = std::chrono::steady_clock;
    // A new slice count makes the old times useless; with all at 0.0 the stable sort keeps the
    // slices' own order.
    if (m_vSeconds.size() != static_cast<size_t>(nCount)) {
        m_vSeconds.assign(static_cast<size_t>(nCount), 0.0);
    }
    m_vOrder.resize(static_cast<size_t>(nCount));
    std::iota(m_vOrder.begin(), m_vOrder.end(), 0);
    // Times of 2, 5 and 3 give the order 1, 2, 0.
    std::stable_sort(m_vOrder.begin(), m_vOrder.end(),
                     [this](int a, int b) { return m_vSeconds[a] > m_vSeconds[b]; });
    std::atomic<int> nNext{0};
    m_pPool->ForEach(m_pPool->Threads() + 1, [&](int) {
        for (int k = nNext++; k < nCount; k = nNext++) {
            const int nSlice = m_vOrder[static_cast<size_t>(k)];
            const Clock::time_point tStart = Clock::now();
            const int nResult =
                fnSlice(pContext, pArgs + static_cast<ptrdiff_t>(nSlice) * nArgSize);
            // Each slice number is drawn once, so no two threads write the same element.
            m_vSeconds[static_cast<size_t>(nSlice)] =
                std::chrono::duration<double>(Clock::now() - tStart).count();
            if (pResults) {
                pResults[nSlice] = nResult;
            }
        }
    });
}
