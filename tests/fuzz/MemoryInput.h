// Bytes in memory opened by one of libavformat's demuxers, for the fuzz targets of the index
// readers: no file, no thread, only the demuxer's header parsing (no stream probing, which
// decodes pictures), so that a target runs thousands of inputs a second.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

class SMemoryInput {
public:
    SMemoryInput(const uint8_t* data, size_t size) : m_pData(data), m_nSize(size) {}
    ~SMemoryInput() {
        avformat_close_input(&m_pFormat);
        if (m_pIo != nullptr) {
            av_freep(&m_pIo->buffer);
            avio_context_free(&m_pIo);
        }
    }
    SMemoryInput(const SMemoryInput&) = delete;
    SMemoryInput& operator=(const SMemoryInput&) = delete;

    // The bytes opened by the named demuxer (its header read); nullptr when it refuses them.
    AVFormatContext* Open(const char* demuxer) {
        constexpr int kBuffer = 4096;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
        m_pIo = buffer != nullptr
                    ? avio_alloc_context(buffer, kBuffer, 0, this, &Read, nullptr, &Seek)
                    : nullptr;
        m_pFormat = avformat_alloc_context();
        if (m_pIo == nullptr || m_pFormat == nullptr) {
            av_free(buffer);
            return nullptr;
        }
        m_pFormat->pb = m_pIo;
        m_pFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&m_pFormat, nullptr, av_find_input_format(demuxer), nullptr) < 0) {
            return nullptr;  // the context is freed on failure
        }
        return m_pFormat;
    }

private:
    static int Read(void* opaque, uint8_t* into, int size) {
        auto* input = static_cast<SMemoryInput*>(opaque);
        const size_t left = input->m_nSize - input->m_nAt;
        const size_t count = std::min(left, static_cast<size_t>(size));
        if (count == 0) {
            return AVERROR_EOF;
        }
        std::memcpy(into, input->m_pData + input->m_nAt, count);
        input->m_nAt += count;
        return static_cast<int>(count);
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* input = static_cast<SMemoryInput*>(opaque);
        const auto size = static_cast<int64_t>(input->m_nSize);
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE:
                return size;
            case SEEK_SET:
                break;
            case SEEK_CUR:
                offset += static_cast<int64_t>(input->m_nAt);
                break;
            case SEEK_END:
                offset += size;
                break;
            default:
                return -1;
        }
        if (offset < 0 || offset > size) {
            return -1;
        }
        input->m_nAt = static_cast<size_t>(offset);
        return offset;
    }

    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nAt = 0;
    AVIOContext* m_pIo = nullptr;
    AVFormatContext* m_pFormat = nullptr;
};

// The first video stream of the format; -1 when there is none.
inline int FirstVideo(const AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Opens the bytes with the demuxer and hands its first video stream to read twice: as if
// probing had found no picture held back (video_delay 0), then one (video_delay 1).
template <typename FnRead>
void ReadFirstVideo(const uint8_t* data, size_t size, const char* demuxer, FnRead read) {
    SMemoryInput input(data, size);
    AVFormatContext* format = input.Open(demuxer);
    const int stream = format != nullptr ? FirstVideo(format) : -1;
    if (stream < 0) {
        return;
    }
    for (const int delay : {0, 1}) {
        format->streams[stream]->codecpar->video_delay = delay;
        read(format, stream);
    }
}
