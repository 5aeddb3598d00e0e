#include "engine/run/SFrameAccumulator.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include <sys/mman.h>

#include "engine/run/AccumulateFrame.h"
#include "engine/source/SFrameConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/macros.h>
#include <libswscale/swscale.h>
}

namespace {

// Below this many elements a frame is added faster than a thread wakes up.
constexpr size_t kElementsPerThread = size_t{1} << 18;
// Bands start on cache-line boundaries of the sum, so no two bands share a line.
constexpr size_t kBandAlign = 16;
// Bytes after the widest block of pixels that libswscale's vector code writes at once.
constexpr size_t kRowSlack = 256;

// Fresh pages are zero already: calloc does not write them again. Every batch passes over
// all the sums, so they are offered to the kernel for 2 MB pages: a 1080p average then takes
// thousands fewer page faults and TLB misses (about a twentieth less CPU). Where the kernel
// gives none, nothing changes.
SMeans ZeroedSums(size_t count) {
    SMeans sums(static_cast<float*>(std::calloc(std::max<size_t>(count, 1), sizeof(float))));
    if (!sums) {
        throw std::bad_alloc();
    }
    constexpr uintptr_t kHugePage = uintptr_t{1} << 21;
    const uintptr_t start = reinterpret_cast<uintptr_t>(sums.get());
    const uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (start + count * sizeof(float)) & ~(kHugePage - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice only
    }
    return sums;
}

int CoreThreads(size_t count) {
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::clamp<size_t>(count / kElementsPerThread, 1, cores));
}

}  // namespace

struct SFrameAccumulator::SScalers {
    int nWidth = 0, nHeight = 0, nFormat = -1, nRange = -1, nSpace = -1;
    std::vector<SwsContext*> contexts;  // per band: only its adder uses it
    ~SScalers() {
        for (SwsContext* context : contexts) {
            sws_freeContext(context);
        }
    }
    bool Takes(const AVFrame* picture) const {
        return picture->width == nWidth && picture->height == nHeight &&
               picture->format == nFormat && picture->color_range == nRange &&
               picture->colorspace == nSpace;
    }
};

struct SFrameAccumulator::SBand {
    // The rows of a batch, kRows a picture and one more: the vector code may write past a row.
    std::unique_ptr<uint8_t[]> rows;
    // The rows as the scaler sees them. It keeps writing where data[0] points only for a
    // frame with a buffer: a token one.
    AVFrame* pTarget = nullptr;
    ~SBand() { av_frame_free(&pTarget); }
};

SFrameAccumulator::SFrameAccumulator(size_t count, int threads, int64_t foldEvery)
    : m_nCount(count),
      m_llFoldEvery(std::clamp<int64_t>(foldEvery, 1, kFramesPerSum32)),
      m_pStorage(ZeroedSums(count)),
      m_pSums(reinterpret_cast<uint32_t*>(m_pStorage.get())) {
    if (threads <= 0) {
        threads = CoreThreads(count);
    }
    for (size_t i = 0; i < kSlots; ++i) {
        // Not zeroed: every byte is written before it is read, and zeroing would only fault
        // the pages in early.
        m_slots.push_back(std::make_unique_for_overwrite<uint8_t[]>(count > 0 ? count : 1));
    }
    MakeBands(threads, 0);
    m_pPool = std::make_unique<SWorkerPool>("the threads that add up the frames", threads);
}

SFrameAccumulator::SFrameAccumulator(int width, int height, SOrientation orientation, int threads,
                                     int64_t foldEvery)
    : m_nCount(static_cast<size_t>(std::max(width, 0)) * 3 *
               static_cast<size_t>(std::max(height, 0))),
      m_llFoldEvery(std::clamp<int64_t>(foldEvery, 1, kFramesPerSum32)),
      m_pStorage(ZeroedSums(m_nCount)),
      m_pSums(reinterpret_cast<uint32_t*>(m_pStorage.get())),
      m_bPictures(true),
      m_nWidth(std::max(width, 0)),
      m_nHeight(std::max(height, 0)),
      m_orientation(orientation) {
    if (threads <= 0) {
        threads = CoreThreads(m_nCount);
    }
    // Rows with room for the scaler's widest block after them, and aligned, as the
    // converter's own scratch picture.
    m_nLine = FFALIGN(FFALIGN(static_cast<size_t>(m_nWidth), 64) * 3 + kRowSlack, 64);
    for (size_t i = 0; i < kSlots; ++i) {
        m_pictures.emplace_back(av_frame_alloc());
        if (!m_pictures.back()) {
            throw std::bad_alloc();
        }
    }
    m_slotScalers.resize(kSlots);
    MakeBands(threads, static_cast<size_t>(m_nWidth) * 3);
    for (size_t w = 0; w + 1 < m_bandStart.size(); ++w) {
        auto band = std::make_unique<SBand>();
        band->rows = std::make_unique_for_overwrite<uint8_t[]>(kSlots * (kRows + 1) * m_nLine);
        band->pTarget = av_frame_alloc();
        if (band->pTarget) {
            band->pTarget->buf[0] = av_buffer_alloc(1);
        }
        if (!band->pTarget || !band->pTarget->buf[0]) {
            throw std::bad_alloc();
        }
        band->pTarget->format = AV_PIX_FMT_BGR24;
        band->pTarget->width = m_nWidth;
        band->pTarget->height = m_nHeight;
        band->pTarget->linesize[0] = static_cast<int>(m_nLine);
        m_bands.push_back(std::move(band));
    }
    m_pPool = std::make_unique<SWorkerPool>("the threads that add up the frames", threads);
}

void SFrameAccumulator::MakeBands(int threads, size_t rowElements) {
    m_bandStart.push_back(0);
    for (int w = 1; w < threads; ++w) {
        size_t start = m_nCount * static_cast<size_t>(w) / static_cast<size_t>(threads);
        if (rowElements > 0) {
            // Whole rows, a whole number of converted slices.
            start = start / (rowElements * kRows) * (rowElements * kRows);
        } else {
            start = start / kBandAlign * kBandAlign;
        }
        m_bandStart.push_back(std::max(start, m_bandStart.back()));
    }
    m_bandStart.push_back(m_nCount);
    m_added.assign(static_cast<size_t>(threads), 0);
    m_sinceFold.assign(static_cast<size_t>(threads), 0);
    m_busy.assign(static_cast<size_t>(threads), false);
}

SFrameAccumulator::~SFrameAccumulator() {
    Finish();
}

void SFrameAccumulator::SFreeFrame::operator()(AVFrame* frame) const {
    av_frame_free(&frame);
}

int64_t SFrameAccumulator::Slowest() const {
    return *std::min_element(m_added.begin(), m_added.end());
}

void SFrameAccumulator::Add(const SPicture& frame) {
    uint8_t* slot = m_slots[FreeSlot()].get();
    CopyPictureRows(frame, slot, frame.m_format.RowBytes());
    Queue();
}

bool SFrameAccumulator::AddFilled(const std::function<bool(uint8_t* slot)>& fill) {
    if (!fill(m_slots[FreeSlot()].get())) {
        return false;  // the slot stays the next frame's
    }
    Queue();
    return true;
}

bool SFrameAccumulator::AddPicture(const AVFrame* picture) {
    std::shared_ptr<SScalers> scalers = ScalersFor(picture);
    if (!scalers) {
        return false;
    }
    const size_t slot = FreeSlot();
    av_frame_unref(m_pictures[slot].get());
    if (av_frame_ref(m_pictures[slot].get(), picture) < 0) {
        throw std::bad_alloc();
    }
    m_slotScalers[slot] = std::move(scalers);
    Queue();
    return true;
}

std::shared_ptr<SFrameAccumulator::SScalers> SFrameAccumulator::ScalersFor(const AVFrame* picture) {
    if (m_pScalers && m_pScalers->Takes(picture)) {
        return m_pScalers;
    }
    m_pScalers.reset();
    auto scalers = std::make_shared<SScalers>();
    scalers->nWidth = picture->width;
    scalers->nHeight = picture->height;
    scalers->nFormat = picture->format;
    scalers->nRange = picture->color_range;
    scalers->nSpace = picture->colorspace;
    // One thread each: the bands are the threads.
    for (size_t w = 0; w < m_bands.size(); ++w) {
        SwsContext* context = MakeBgrScaler(picture, m_nWidth, m_nHeight, 1);
        if (!context) {
            return nullptr;
        }
        scalers->contexts.push_back(context);
    }
    m_pScalers = scalers;
    return scalers;
}

size_t SFrameAccumulator::FreeSlot() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_llQueued - Slowest() < static_cast<int64_t>(kSlots); });
    // The slot is free: every band is past the frame that last used it.
    return static_cast<size_t>(m_llQueued % kSlots);
}

void SFrameAccumulator::Release() {
    if (!m_bPictures) {
        return;
    }
    for (const int64_t done = Slowest(); m_llReleased < done; ++m_llReleased) {
        // Back to the decoder's pool at once: held, it would make the pool grow.
        const auto slot = static_cast<size_t>(m_llReleased % kSlots);
        av_frame_unref(m_pictures[slot].get());
        m_slotScalers[slot].reset();
    }
}

void SFrameAccumulator::Queue() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_pWide && m_llQueued >= m_llFoldEvery) {
            // This frame may be the first that a band's 32-bit sums cannot take. Made here,
            // on the caller's thread, so that running out of memory reaches the run.
            m_pWide = std::make_unique<uint64_t[]>(m_nCount);
        }
        const auto slot = static_cast<size_t>(m_llQueued % kSlots);
        ++m_llQueued;
        if (!m_pPool) {
            // Finish has ended the threads: the frame is added here.
            for (size_t w = 0; w < m_added.size(); ++w) {
                AddToBand(w, &slot, 1);
                m_added[w] = m_llQueued;
            }
            Release();
            m_changed.notify_all();
            return;
        }
        Due(kBatch);
    }
    Start();
}

void SFrameAccumulator::Due(int64_t minimum) {
    for (size_t w = 0; w < m_added.size(); ++w) {
        if (!m_busy[w] && m_llQueued - m_added[w] >= minimum) {
            m_busy[w] = true;
            m_toStart.push_back(w);
        }
    }
}

void SFrameAccumulator::Start() {
    for (size_t w : m_toStart) {
        m_pPool->Submit([this, w] { Work(w); });
    }
    m_toStart.clear();
}

void SFrameAccumulator::AddToBand(size_t w, const size_t* slots, size_t frameCount) {
    const size_t begin = m_bandStart[w];
    const size_t end = m_bandStart[w + 1];
    while (frameCount > 0) {
        if (m_sinceFold[w] == m_llFoldEvery) {
            FoldSums(m_pWide.get(), m_pSums, begin, end);
            m_sinceFold[w] = 0;
        }
        const size_t part =
            std::min(frameCount, static_cast<size_t>(m_llFoldEvery - m_sinceFold[w]));
        if (m_bPictures) {
            AddPictures(w, slots, part);
        } else {
            const uint8_t* frames[kSlots];
            for (size_t f = 0; f < part; ++f) {
                frames[f] = m_slots[slots[f]].get();
            }
            AddFrames(m_pSums, frames, part, begin, end);
        }
        m_sinceFold[w] += static_cast<int64_t>(part);
        slots += part;
        frameCount -= part;
    }
}

void SFrameAccumulator::AddPictures(size_t w, const size_t* slots, size_t frameCount) {
    const size_t rowElements = static_cast<size_t>(m_nWidth) * 3;
    if (rowElements == 0) {
        return;
    }
    const size_t first = m_bandStart[w] / rowElements;
    const size_t last = m_bandStart[w + 1] / rowElements;
    const ESimdLevel level = SimdLevel();
    uint8_t* buffer = m_bands[w]->rows.get();
    for (size_t row = first; row < last; row += kRows) {
        const size_t rows = std::min(kRows, last - row);
        const uint8_t* frames[kSlots];
        size_t count = 0;
        for (size_t f = 0; f < frameCount; ++f) {
            uint8_t* out = buffer + count * (kRows + 1) * m_nLine;
            if (ScaleRows(w, slots[f], row, rows, out)) {
                frames[count++] = out;
            } else {
                m_bFailed = true;  // the run reports it: its sums lack these rows
            }
        }
        for (size_t y = 0; y < rows; ++y) {
            AddFrames(m_pSums + (row + y) * rowElements, frames, count, 0, rowElements, level);
            for (size_t f = 0; f < count; ++f) {
                frames[f] += m_nLine;
            }
        }
    }
}

bool SFrameAccumulator::ScaleRows(size_t w, size_t slot, size_t row, size_t rows, uint8_t* out) {
    SwsContext* context = m_slotScalers[slot]->contexts[w];
    AVFrame source = ScalerSource(m_pictures[slot].get());
    // The scaler writes row r of the picture at data[0] + r * linesize: data[0] lies so that
    // the first row asked for lands at out. Worked out in integers, as it may point before
    // the buffer; the scaler itself only writes the rows asked for.
    AVFrame* target = m_bands[w]->pTarget;
    target->data[0] = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(out) - row * m_nLine);
    target->extended_data = target->data;
    if (sws_frame_start(context, target, &source) < 0) {
        return false;
    }
    const bool ok =
        sws_send_slice(context, 0, static_cast<unsigned>(source.height)) >= 0 &&
        sws_receive_slice(context, static_cast<unsigned>(row), static_cast<unsigned>(rows)) >= 0;
    sws_frame_end(context);
    return ok;
}

SMeans SFrameAccumulator::TakeMeans() {
    WaitAdded();
    m_slots.clear();  // before the means are taken, so that the run's peak does not grow
    for (const auto& picture : m_pictures) {
        av_frame_unref(picture.get());
    }
    m_slotScalers.assign(m_slotScalers.size(), nullptr);
    m_pScalers.reset();
    if (m_llQueued > 0 && m_bPictures && !m_orientation.Upright()) {
        // Turned: the means go elsewhere, every element written once.
        m_pPool.reset();
        SMeans means(
            static_cast<float*>(std::malloc(std::max<size_t>(m_nCount, 1) * sizeof(float))));
        if (!means) {
            throw std::bad_alloc();
        }
        FormPictureMeans(means.get());
        return means;
    }
    // Over the sums, each band on a thread (the first on this one). No frame: the sums are
    // all zero, which are the bits of 0.0f.
    if (m_llQueued > 0 && m_pPool) {
        m_pPool->ForEach(static_cast<int>(m_added.size()),
                         [this](int w) { FormBandMeans(static_cast<size_t>(w)); });
    } else if (m_llQueued > 0) {
        for (size_t w = 0; w < m_added.size(); ++w) {
            FormBandMeans(w);
        }
    }
    m_pPool.reset();
    m_pSums = nullptr;
    return std::move(m_pStorage);
}

void SFrameAccumulator::FormBandMeans(size_t w) {
    // Each piece of the sums is copied out before its means are written over it, so the
    // sums' memory takes the means without a second buffer the size of a frame's.
    constexpr size_t kPiece = 2048;
    uint32_t piece[kPiece];
    const uint64_t* wide = m_pWide.get();
    float* means = m_pStorage.get();
    for (size_t at = m_bandStart[w]; at < m_bandStart[w + 1]; at += kPiece) {
        const size_t n = std::min(kPiece, m_bandStart[w + 1] - at);
        std::memcpy(piece, m_pSums + at, n * sizeof(uint32_t));
        FormMeans(means + at, piece, wide ? wide + at : nullptr, n, m_llQueued);
    }
}

void SFrameAccumulator::Sums(size_t first, size_t count, uint64_t* out) const {
    const uint64_t* wide = m_pWide.get();
    const bool turned = m_bPictures && !m_orientation.Upright();
    for (size_t i = 0; i < count; ++i) {
        const size_t at = turned ? StoredAt(first + i) : first + i;
        out[i] = m_pSums[at] + (wide ? wide[at] : 0);
    }
}

size_t SFrameAccumulator::StoredAt(size_t i) const {
    // As FormPictureMeans lays the means out: rows of the picture as shown, top row first.
    // Shown pixel (x, y) is stored pixel (sx, sy), as the converter turns it.
    const SOrientation& o = m_orientation;
    const size_t width = static_cast<size_t>(o.bSwap ? m_nHeight : m_nWidth);
    const size_t height = static_cast<size_t>(o.bSwap ? m_nWidth : m_nHeight);
    const size_t y = i / (width * 3);
    const size_t x = i % (width * 3) / 3;
    const size_t across = o.bMirrorY ? height - 1 - y : y;
    const size_t along = o.bMirrorX ? width - 1 - x : x;
    const size_t sx = o.bSwap ? across : along;
    const size_t sy = o.bSwap ? along : across;
    return sy * static_cast<size_t>(m_nWidth) * 3 + sx * 3 + i % 3;
}

void SFrameAccumulator::FormPictureMeans(float* means) const {
    const uint32_t* sums = m_pSums;
    const uint64_t* wide = m_pWide.get();
    for (size_t i = 0; i < m_nCount; i += 3) {
        const size_t at = StoredAt(i);
        FormMeans(means + i, sums + at, wide ? wide + at : nullptr, 3, m_llQueued);
    }
}

void SFrameAccumulator::WaitAdded() {
    if (!m_pPool) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bFinishing = true;  // a band's adder now takes every frame left, however few
        Due(1);
    }
    Start();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] {
        return std::none_of(m_busy.begin(), m_busy.end(), [](bool b) { return b; });
    });
}

void SFrameAccumulator::Finish() {
    WaitAdded();
    m_pPool.reset();  // frames added later are summed by Add itself
}

void SFrameAccumulator::Work(size_t band) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const int64_t first = m_added[band];
        const int64_t last = m_llQueued;
        if (last - first < static_cast<int64_t>(kBatch) && !(m_bFinishing && last > first)) {
            m_busy[band] = false;  // the next batch starts it again
            m_changed.notify_all();
            return;
        }
        size_t slots[kSlots];
        for (int64_t f = first; f < last; ++f) {
            slots[f - first] = static_cast<size_t>(f % kSlots);
        }
        lock.unlock();
        AddToBand(band, slots, static_cast<size_t>(last - first));
        lock.lock();
        m_added[band] = last;
        Release();
        m_changed.notify_all();
    }
}
