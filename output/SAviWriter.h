// Writes the frames of a conversion run into a new AVI file through libavformat's AVI muxer,
// compressed with the codec the user picks when the first frame arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "output/AviCodecs.h"
#include "output/SPicture.h"

struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

enum class EAviResult {
    Ok,
    Cancelled,       // the user declined the compression choice: no file is wanted
    CannotCreate,    // the file cannot be created
    NoStream,        // no stream for these frames: rate, size or codec unusable
    FrameRefused,    // a frame of another size than the first, or without pixels
    CannotCompress,  // the encoder failed on a frame or at the end
    CannotWrite,     // the file took no more: disk full, I/O error, header or index
};

// What a call of the writer came to. The message names the file and the reason; it is
// empty for Ok and Cancelled.
struct SAviResult {
    EAviResult m_code = EAviResult::Ok;
    std::string m_strMessage;

    bool Ok() const { return m_code == EAviResult::Ok; }
};

// One AVI file with one video stream at a rate of n / 40000 frames per second. Frames are
// BGR24 pictures (output/SPicture.h), all of the first frame's size.
// Every call runs on the thread that hands the frames over; the writer takes no locks.
class SAviWriter {
public:
    // Creates (or empties) the file at strPath at once, so that a file that cannot be made
    // is known before any frame; null, with the reason in result, when it cannot. The rate
    // is kept as its product with 40000, the fraction dropped. chooser is asked for the
    // compression at the first frame (none: uncompressed full frames).
    static std::unique_ptr<SAviWriter> Create(const std::string& strPath, double dRate,
                                              SCompressionChooser chooser, SAviResult& result);
    // Finishes a file that was not finished, dropping the result.
    ~SAviWriter();
    SAviWriter(const SAviWriter&) = delete;
    SAviWriter& operator=(const SAviWriter&) = delete;

    // One frame at the next position; every call takes a position, written or not. After a
    // first frame that made no stream (or was declined) every frame gets that result again.
    SAviResult WriteFrame(const SPicture& frame);
    // As WriteFrame, for a frame of this format with the decoded picture it comes from (may be
    // null): where the chosen codec takes such pictures, that picture is encoded and frame is
    // never called; otherwise frame gives the frame's rows (none when it has none).
    SAviResult WriteDecoded(const SPictureFormat& format, const std::function<SPicture()>& frame,
                            const AVFrame* pDecoded);

    // Flushes the encoder, writes the index and closes the file. Ok when every frame was
    // written and the file is complete on disk; Cancelled when the user declined (the file
    // is left as created, for the owner to remove); otherwise the first failure. Later calls
    // give the same result.
    SAviResult Finish();
    // Closes the file as it stands, without compressing what the encoder still holds and
    // without the index: for a file that will be thrown away. Later calls do nothing, and
    // Finish then reports the file as not written.
    void Abandon();

    // Frames handed over so far; also the position of the next one.
    int32_t Frames() const { return m_nFrames; }

private:
    SAviWriter(std::string strPath, double dRate, SCompressionChooser chooser);
    SAviResult Write(const SPictureFormat& format, const std::function<SPicture()>& frame,
                     const AVFrame* pDecoded);
    // The stream, its encoder and the file's header, for frames of this size.
    SAviResult Start(int32_t nWidth, int32_t nHeight, const AVFrame* pDecoded);
    int WritePacket(AVPacket* pPacket);
    SAviResult WriteFailure() const;
    // Keeps the first failure and returns it as this call's result.
    SAviResult Failed(EAviResult code, const std::string& strText);

    std::string m_strPath;
    double m_dRate;
    SCompressionChooser m_chooser;
    AVFormatContext* m_pFormat = nullptr;
    AVStream* m_pStream = nullptr;
    std::unique_ptr<SAviEncoder> m_pEncoder;
    AVRational m_frameTime{0, 1};  // one frame: the packets' time base
    int32_t m_nFrames = 0;
    int32_t m_nWidth = 0;  // size of the first frame, which the stream was made for
    int32_t m_nHeight = 0;
    SAviResult m_start;  // what the first frame's Start came to
    SAviResult m_first;  // the first failure
    bool m_bHeaderWritten = false;
    int m_nWriteError = 0;  // the first failed write; the file takes nothing after it
    bool m_bFinished = false;
    SAviResult m_finished;  // what Finish came to
};
