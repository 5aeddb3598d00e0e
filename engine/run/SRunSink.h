// Where the frames of a conversion run go: one sink per mode (a sequence of stills, an AVI
// file, an average volume), owned by the run's outputs. Frame is called on the streaming
// thread in frame order; Finish once, when the run ends, by whoever ends it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output/AviCodecs.h"
#include "engine/run/SFrameAccumulator.h"
#include "engine/run/SRunRecord.h"
#include "engine/run/SWriteFailures.h"
#include "engine/source/SDeliveredFrame.h"

class SAviWriter;
class SFrameConverter;
class SWorkerPool;
class STempOutput;

// Thrown by Frame when the run's file cannot be created, or the threads that write it
// cannot start; the text names it and the reason.
struct SOutputCreateError {
    std::string m_strText;
};

class SRunSink {
public:
    virtual ~SRunSink() = default;
    // One frame, a picture of the record's format. number names it where the output is
    // named per frame. May throw std::bad_alloc, and SOutputCreateError.
    virtual void Frame(int64_t number, const SPicture& frame) = 0;
    // One frame as the source delivers it. A sink takes what it needs of it: by default its
    // converted rows, handed to Frame (a frame whose picture cannot be converted is left out).
    virtual void TakeFrame(int64_t number, SDeliveredFrame& frame);
    // Completes every file (under its final name); what failed goes to failures. Returns the
    // number of files now complete on disk. bRunEnded: the run reached its end. A run cut
    // short (Stop, another file, a failure) keeps the stills handed over, each complete,
    // but puts no AVI file of part of the run in place and writes no average of it.
    virtual int32_t Finish(SWriteFailures& failures, bool bRunEnded) = 0;
    // Frames handed to the sink so far.
    int32_t Frames() const { return m_nFrames; }

protected:
    int32_t m_nFrames = 0;
};

// Each frame as "<base>_NNNN.png", encoded on a few threads. Every still is encoded from
// a copy of its frame, so the frame is free once handed over; a few stills wait at most,
// so memory stays flat however long the clip and however many cores. Every file gets
// exactly the name and content that writing it on the streaming thread would give.
class SSequenceSink : public SRunSink {
public:
    SSequenceSink(SRunRecordPtr record, SWriteFailures* failures);
    ~SSequenceSink() override;
    void Frame(int64_t number, const SPicture& frame) override;
    // Converts the picture straight into the still's own buffer where it can.
    void TakeFrame(int64_t number, SDeliveredFrame& frame) override;
    // Every still handed over is written (or has failed) when it returns, cut short or not.
    int32_t Finish(SWriteFailures& failures, bool bRunEnded) override;

private:
    // Fills a buffer of the still's packed rows through fill(rows, stride) and queues it;
    // false (nothing queued) when fill fails.
    template <typename Fill>
    bool Queue(int64_t number, Fill fill);
    // A buffer of bytes for the next still, reused from a still already written.
    std::vector<uint8_t> TakeBuffer(size_t bytes);
    // Writes one still (a pool thread); order: stills queued before it.
    void Write(const std::string& name, std::vector<uint8_t>& pixels, int64_t order);

    SRunRecordPtr m_pRecord;
    SWriteFailures* m_pFailures;
    std::unique_ptr<SWorkerPool> m_pPool;  // made by the first frame
    int64_t m_llQueued = 0;
    std::mutex m_spareLock;
    std::vector<std::vector<uint8_t>> m_spare;  // buffers of stills written; guarded
};

// Every frame into "<base>.avi", widened first for MXF files; a run over one part of the
// video writes its frames into the part's file instead, the part header after the AVI.
class SAviSink : public SRunSink {
public:
    SAviSink(SRunRecordPtr record, SCompressionChooser chooser);
    ~SAviSink() override;
    void Frame(int64_t number, const SPicture& frame) override;
    // Hands the encoder the decoded picture where its codec takes it; the frame is then
    // never converted.
    void TakeFrame(int64_t number, SDeliveredFrame& frame) override;
    int32_t Finish(SWriteFailures& failures, bool bRunEnded) override;
    const std::string& Name() const { return m_strName; }
    int32_t FramesFailed() const { return m_nFailed; }
    // The user cancelled the compression choice: the run ends, and no file is left.
    bool Cancelled() const { return m_bCancelled; }

private:
    // Makes the writer at the first frame; throws SOutputCreateError when it cannot.
    void OpenWriter();
    // frame: the frame's rows, asked for only when the decoded picture is not taken as it is.
    void Write(const AVFrame* decoded, const std::function<SPicture()>& frame);
    // Appends the part header to the complete AVI file at path; false (said why) if it fails.
    bool AddPartHeader(const std::string& path, SWriteFailures& failures);

    SRunRecordPtr m_pRecord;
    SCompressionChooser m_chooser;
    std::string m_strOptions;  // a part's compression, as the chooser answered
    bool m_bCancelled = false;
    std::string m_strName;
    std::unique_ptr<STempOutput> m_pTemp;  // the file the writer writes until it is complete
    std::unique_ptr<SAviWriter> m_pWriter;
    int32_t m_nFailed = 0;
};

// The exact sums of every frame, written as "<base>.dim"/".ima" (the mean) by Finish.
class SAverageSink : public SRunSink {
public:
    explicit SAverageSink(SRunRecordPtr record);
    void Frame(int64_t number, const SPicture& frame) override;
    // Hands the adder the decoded picture itself, which it converts a few rows at a time.
    void TakeFrame(int64_t number, SDeliveredFrame& frame) override;
    int32_t Finish(SWriteFailures& failures, bool bRunEnded) override;

private:
    // The adder and its sums, made by the first frame, of the pictures pictures converts
    // (null: of frames' bytes); throws SOutputCreateError when its threads cannot start.
    SFrameAccumulator& Adder(const SFrameConverter* pictures);

    SRunRecordPtr m_pRecord;
    SMeans m_pAccumulator;
    size_t m_nCount = 0;
    std::unique_ptr<SFrameAccumulator> m_pAdder;
    bool m_bPictures = false;  // the adder takes decoded pictures
};
