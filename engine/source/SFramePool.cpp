#include "engine/source/SFramePool.h"

#include <atomic>
#include <deque>
#include <new>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Slabs of about this size: a few ms to fault in, so a request that comes while
// one is being filled waits little.
constexpr size_t kSlab = size_t{8} << 20;
// As FFmpeg's own pool: planes start on 64 bytes, and SIMD code may read a little
// past a plane's end.
constexpr size_t kAlign = 64;
constexpr size_t kPlanePadding = 16 + kAlign - 1;

std::atomic<int64_t> g_llPrefaultsDone{0};

size_t RoundUp(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

void FaultIn(uint8_t* slab, size_t length) {
    if (madvise(slab, length, MADV_POPULATE_WRITE) == 0) {
        return;
    }
    // Kernels before 5.14: one write a page does the same.
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (size_t i = 0; i < length; i += page) {
        static_cast<volatile uint8_t*>(slab)[i] = 0;
    }
}

}  // namespace

// The memory of one AVBufferPool, whose buffers all have one size: slabs of whole
// buffers, handed back only when the pool and the SFramePool are done with them.
struct SFramePool::SSlabs {
    explicit SSlabs(size_t buffer)
        : nBuffer(RoundUp(buffer, kAlign)),
          nSlab(RoundUp((kSlab > nBuffer ? kSlab / nBuffer : 1) * nBuffer,
                        static_cast<size_t>(sysconf(_SC_PAGESIZE)))) {}
    ~SSlabs() {
        for (void* slab : maps) {
            munmap(slab, nSlab);
        }
    }

    // One buffer, from a faulted-in slab when there is one.
    uint8_t* Take() {
        std::lock_guard lock(mutex);
        if (nLeft < nBuffer) {
            if (!ready.empty()) {
                pNext = ready.front();
                ready.pop_front();
            } else {
                pNext = Map();
                if (pNext == nullptr) {
                    return nullptr;
                }
            }
            nLeft = nSlab;
        }
        uint8_t* buffer = pNext;
        pNext += nBuffer;
        nLeft -= nBuffer;
        return buffer;
    }

    // Faults in one slab more while less than `target` bytes are mapped.
    bool FaultInOne(size_t target) {
        {
            std::lock_guard lock(mutex);
            if (nMapped >= target) {
                return false;
            }
            nMapped += nSlab;  // claimed now, so that Take does not map it twice
        }
        uint8_t* slab = NewSlab();
        if (slab != nullptr) {
            FaultIn(slab, nSlab);
        }
        std::lock_guard lock(mutex);
        if (slab == nullptr) {
            nMapped -= nSlab;
            return false;
        }
        maps.push_back(slab);
        ready.push_back(slab);
        return nMapped < target;
    }

    // A slab faulted in only as it is used (lock held).
    uint8_t* Map() {
        uint8_t* slab = NewSlab();
        if (slab == nullptr) {
            return nullptr;
        }
        maps.push_back(slab);
        nMapped += nSlab;
        return slab;
    }

    // Fresh memory for one slab, not yet faulted in; null when none is left.
    uint8_t* NewSlab() const {
        void* slab =
            mmap(nullptr, nSlab, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return slab == MAP_FAILED ? nullptr : static_cast<uint8_t*>(slab);
    }

    const size_t nBuffer;
    const size_t nSlab;
    std::mutex mutex;
    std::vector<void*> maps;
    std::deque<uint8_t*> ready;  // faulted in, not yet used
    uint8_t* pNext = nullptr;
    size_t nLeft = 0;
    size_t nMapped = 0;
};

namespace {

void KeepInSlab(void*, uint8_t*) {}

// The pool's opaque: a reference that keeps the slabs while the pool lives.
AVBufferRef* AllocFromSlabs(void* opaque, size_t size) {
    uint8_t* data = (*static_cast<std::shared_ptr<SFramePool::SSlabs>*>(opaque))->Take();
    return data == nullptr ? nullptr : av_buffer_create(data, size, KeepInSlab, nullptr, 0);
}

void FreeSlabs(void* opaque) {
    delete static_cast<std::shared_ptr<SFramePool::SSlabs>*>(opaque);
}

}  // namespace

SFramePool::~SFramePool() {
    av_buffer_pool_uninit(&m_pPool);
}

void SFramePool::Attach(AVCodecContext* codec) {
    codec->opaque = this;
    codec->get_buffer2 = GetBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
    // Older FFmpeg asks to be told that the callback may run on its frame threads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    codec->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

int SFramePool::GetBuffer(AVCodecContext* codec, AVFrame* frame, int flags) {
    auto* pool = static_cast<SFramePool*>(codec->opaque);
    if (pool == nullptr || codec->codec_type != AVMEDIA_TYPE_VIDEO || codec->codec == nullptr ||
        (codec->codec->capabilities & AV_CODEC_CAP_DR1) == 0 || codec->hw_frames_ctx != nullptr) {
        return avcodec_default_get_buffer2(codec, frame, flags);
    }
    return pool->Get(codec, frame, flags);
}

bool SFramePool::MakeLayout(AVCodecContext* codec, const AVFrame* frame, SLayout* layout) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // Palettes and hardware frames are left to FFmpeg's own pool.
    if (descriptor == nullptr ||
        (descriptor->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL)) != 0 ||
        frame->width <= 0 || frame->height <= 0) {
        return false;
    }
    // The same sizes FFmpeg's own pool gives: dimensions as the codec needs them
    // aligned, and the width widened until every line size is aligned too.
    int width = frame->width;
    int height = frame->height;
    int strideAlign[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(codec, &width, &height, strideAlign);
    int linesize[4] = {};
    for (;;) {
        if (av_image_fill_linesizes(linesize, format, width) < 0) {
            return false;
        }
        bool aligned = true;
        for (int i = 0; i < 4; ++i) {
            aligned = aligned && (strideAlign[i] <= 0 || linesize[i] % strideAlign[i] == 0);
        }
        if (aligned) {
            break;
        }
        width += width & ~(width - 1);
    }
    ptrdiff_t lines[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
    size_t planeSize[4] = {};
    if (av_image_fill_plane_sizes(planeSize, format, height, lines) < 0) {
        return false;
    }
    *layout = SLayout{};
    layout->nFormat = frame->format;
    layout->nWidth = frame->width;
    layout->nHeight = frame->height;
    for (int i = 0; i < 4 && planeSize[i] > 0; ++i) {
        layout->linesize[i] = linesize[i];
        layout->offset[i] = layout->nSize;
        layout->nSize += RoundUp(planeSize[i] + kPlanePadding, kAlign);
        layout->nPlanes = i + 1;
    }
    return layout->nPlanes > 0;
}

void SFramePool::Received() {
    std::lock_guard lock(m_mutex);
}

int SFramePool::Get(AVCodecContext* codec, AVFrame* frame, int flags) {
    std::unique_lock lock(m_mutex);
    if (m_pPool == nullptr || m_layout.nFormat != frame->format ||
        m_layout.nWidth != frame->width || m_layout.nHeight != frame->height) {
        SLayout layout;
        if (!MakeLayout(codec, frame, &layout)) {
            lock.unlock();
            return avcodec_default_get_buffer2(codec, frame, flags);
        }
        // A new frame size: the old buffers go once the frames holding them are freed.
        av_buffer_pool_uninit(&m_pPool);
        m_pSlabs.reset();
        std::shared_ptr<SSlabs> slabs;
        std::shared_ptr<SSlabs>* opaque = nullptr;
        try {
            slabs = std::make_shared<SSlabs>(layout.nSize);
            opaque = new std::shared_ptr<SSlabs>(slabs);
        } catch (const std::bad_alloc&) {
            return AVERROR(ENOMEM);
        }
        m_pPool = av_buffer_pool_init2(layout.nSize, opaque, AllocFromSlabs, FreeSlabs);
        if (m_pPool == nullptr) {
            delete opaque;
            return AVERROR(ENOMEM);
        }
        m_pSlabs = std::move(slabs);
        m_layout = layout;
    }
    AVBufferRef* buffer = av_buffer_pool_get(m_pPool);
    if (buffer == nullptr) {
        return AVERROR(ENOMEM);
    }
    frame->buf[0] = buffer;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        const bool plane = i < m_layout.nPlanes;
        frame->data[i] = plane ? buffer->data + m_layout.offset[i] : nullptr;
        frame->linesize[i] = plane ? m_layout.linesize[i] : 0;
    }
    frame->extended_data = frame->data;
    return 0;
}

bool SFramePool::Prefault(int64_t frames, int64_t maxBytes) {
    std::shared_ptr<SSlabs> slabs;
    {
        std::lock_guard lock(m_mutex);
        slabs = m_pSlabs;
    }
    if (!slabs || frames <= 0 || maxBytes <= 0) {
        return false;
    }
    const auto most = static_cast<uint64_t>(maxBytes);
    const uint64_t wanted = static_cast<uint64_t>(frames) * slabs->nBuffer;
    if (slabs->FaultInOne(static_cast<size_t>(wanted < most ? wanted : most))) {
        return true;
    }
    ++g_llPrefaultsDone;
    return false;
}

int64_t SFramePool::PrefaultsDone() {
    return g_llPrefaultsDone.load();
}
