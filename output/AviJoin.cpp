/*
 * Copies the packets of several one-stream AVI files into one new file, moving each input's
 * timestamps on so that it starts where the one before ended. JoinAviFiles takes the output
 * stream's settings from the first input, then reads the inputs in order, checking each with
 * SameStream before its packets are written. The first input stays open to the end, because the
 * others are compared with its stream. Every failure returns at once and leaves the closing to the
 * owning pointers; a partly written output file is not deleted here.
 */
#include "output/AviJoin.h"

#include <algorithm>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

struct SInputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using SInput = std::unique_ptr<AVFormatContext, SInputCloser>;

// An output context does not close its own I/O, so that goes first. After JoinAviFiles has closed
// the file itself pb is null, and only the context is freed.
struct SOutputCloser {
    void operator()(AVFormatContext* context) const {
        if (context->pb) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};
using SOutput = std::unique_ptr<AVFormatContext, SOutputCloser>;

struct SPacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Opens path as an AVI file of one video stream, the file and nothing it may name.
SInput OpenInput(const std::string& path, std::string& why) {
    AVFormatContext* context = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // "file:" keeps a name with a colon from being taken for an address.
    const int result = avformat_open_input(&context, ("file:" + path).c_str(),
                                           av_find_input_format("avi"), &options);
    // avformat_open_input leaves the options it did not use in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&options);
    // A failed open has already freed the context, so there is nothing to hand to SInput.
    if (result < 0) {
        why = AviErrorText(result);
        return nullptr;
    }
    SInput input(context);
    if (input->nb_streams != 1 || input->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
        why = "it does not hold exactly one video stream";
        return nullptr;
    }
    return input;
}

// Whether b's stream can follow a's in one stream: the same codec with the same settings.
bool SameStream(const AVStream* a, const AVStream* b) {
    const AVCodecParameters* p = a->codecpar;
    const AVCodecParameters* q = b->codecpar;
    // The sizes are compared before the bytes, so memcmp reads the same length from both, and it
    // is skipped when there is no extradata to point to. Time bases compare by value: 1/25 equals
    // 2/50.
    return p->codec_id == q->codec_id && p->codec_tag == q->codec_tag && p->width == q->width &&
           p->height == q->height && p->format == q->format &&
           p->bits_per_coded_sample == q->bits_per_coded_sample &&
           p->extradata_size == q->extradata_size &&
           (p->extradata_size == 0 ||
            std::memcmp(p->extradata, q->extradata, static_cast<size_t>(p->extradata_size)) == 0) &&
           av_cmp_q(a->time_base, b->time_base) == 0;
}

}  // namespace

SAviResult JoinAviFiles(const std::vector<std::string>& inputs, const std::vector<int64_t>& frames,
                        const std::string& outputPath, const std::string& outputName) {
    auto failed = [](EAviResult code, const std::string& text) { return SAviResult{code, text}; };
    if (inputs.empty() || inputs.size() != frames.size()) {
        return failed(EAviResult::NoStream, "no AVI file to join into " + outputName);
    }
    std::string why;
    SInput first = OpenInput(inputs[0], why);
    if (!first) {
        return failed(EAviResult::NoStream, "cannot read " + inputs[0] + ": " + why);
    }
    AVFormatContext* context = nullptr;
    int result = avformat_alloc_output_context2(&context, nullptr, "avi", nullptr);
    if (result < 0) {
        return failed(EAviResult::CannotCreate,
                      "cannot set up " + outputName + ": " + AviErrorText(result));
    }
    SOutput output(context);
    result = avio_open(&output->pb, ("file:" + outputPath).c_str(), AVIO_FLAG_WRITE);
    AVStream* stream = result < 0 ? nullptr : avformat_new_stream(output.get(), nullptr);
    const AVStream* source = first->streams[0];
    if (stream) {
        result = avcodec_parameters_copy(stream->codecpar, source->codecpar);
        // Only a proposal: avformat_write_header may choose another time base, which is why
        // packets are rescaled to the stream's base later.
        stream->time_base = source->time_base;
        stream->avg_frame_rate = source->avg_frame_rate;
        stream->r_frame_rate = source->r_frame_rate;
    }
    if (result >= 0 && stream) {
        // Raw bitmaps stay bottom row first, as the AVI writer stores them.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "flipped_raw_rgb", "1", 0);
        result = avformat_write_header(output.get(), &options);
        av_dict_free(&options);
    }
    // A null stream with no error code means the allocation failed, hence ENOMEM.
    if (result < 0 || !stream) {
        return failed(EAviResult::CannotCreate,
                      "cannot create " + outputName + ": " +
                          AviErrorText(result < 0 ? result : AVERROR(ENOMEM)));
    }
    std::unique_ptr<AVPacket, SPacketFree> packet(av_packet_alloc());
    int64_t offset = 0;  // frames of the inputs before this one
    for (size_t i = 0; i < inputs.size() && packet; ++i) {
        // The first input is already open with no packet read yet, so it is used as it is.
        SInput opened = i == 0 ? nullptr : OpenInput(inputs[i], why);
        AVFormatContext* next = i == 0 ? first.get() : opened.get();
        if (!next) {
            return failed(EAviResult::NoStream, "cannot read " + inputs[i] + ": " + why);
        }
        if (!SameStream(source, next->streams[0])) {
            return failed(EAviResult::NoStream,
                          inputs[i] + " was not written with the codec settings of " + inputs[0]);
        }
        const AVRational base = next->streams[0]->time_base;
        int64_t count = 0;
        int64_t end = offset;
        while ((result = av_read_frame(next, packet.get())) >= 0) {
            // A packet without a timestamp takes its position in the file, one tick per frame.
            const int64_t dts = packet->dts == AV_NOPTS_VALUE ? count : packet->dts;
            packet->stream_index = 0;
            packet->dts = offset + dts;
            packet->pts = packet->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : offset + packet->pts;
            // With one tick per frame, a first input of 100 frames ends at 99 + 1 = 100, so the
            // second starts at 100. Counting at least one tick keeps the next input's start past
            // this packet even when its duration is 0.
            end = std::max(end, packet->dts + std::max<int64_t>(packet->duration, 1));
            // Done after end is taken, since offset and end count in the inputs' common time base.
            av_packet_rescale_ts(packet.get(), base, stream->time_base);
            ++count;
            result = av_write_frame(output.get(), packet.get());
            // av_write_frame leaves the packet with the caller, so its data is released before the
            // next read.
            av_packet_unref(packet.get());
            if (result < 0 || output->pb->error < 0) {
                return failed(EAviResult::CannotWrite,
                              "cannot write " + outputName + ": " +
                                  AviErrorText(result < 0 ? result : output->pb->error));
            }
        }
        // The loop also ends on a read error; only AVERROR_EOF means the input was read through.
        if (result != AVERROR_EOF) {
            return failed(EAviResult::NoStream,
                          "cannot read " + inputs[i] + ": " + AviErrorText(result));
        }
        if (count != frames[i]) {
            return failed(EAviResult::NoStream, inputs[i] + " holds " + std::to_string(count) +
                                                    " frames, its header says " +
                                                    std::to_string(frames[i]));
        }
        offset = end;
    }
    if (!packet) {
        return failed(EAviResult::CannotWrite, "cannot write " + outputName + ": out of memory");
    }
    result = av_write_trailer(output.get());
    if (result >= 0) {
        result = output->pb->error;
    }
    // Closing flushes what is still buffered and can fail too, but an earlier error is the one
    // reported. pb->error has to be read before this, as pb is null afterwards.
    const int closed = avio_closep(&output->pb);
    if (result >= 0) {
        result = closed;
    }
    if (result < 0) {
        return failed(EAviResult::CannotWrite,
                      "cannot complete " + outputName + ": " + AviErrorText(result));
    }
    return {};
}
