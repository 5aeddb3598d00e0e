// Writes the frames of a conversion run into a new AVI file, compressed with the codec the
// user picks when the first frame arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "output/AviFile.h"
#include "output/SImage.h"

// The text the constructor throws (as a const char*) when the file cannot be created.
inline constexpr const char* g_pszAviFileError = "error in AVI file";

// The file, its streams and the frame format declared for them, owned by the writer.
struct SAviHandles {
    SAviFile* m_pFile;
    SAviStream* m_pStream;      // null until the first frame
    SAviStream* m_pCompressed;  // every frame is written here; null until the first frame
    SAviBitmapInfo m_bmi;
};

// Made with new; Close completes the file and deletes the writer. Frames are rows of
// width * 3 bytes, bottom row first, blue-green-red.
class SAviWriter {
public:
    // Creates the file at once; throws g_pszAviFileError when it cannot. The chooser is asked
    // for the compression at the first frame (none: uncompressed full frames).
    SAviWriter(const char* pszName, double dRate, SCompressionChooser chooser = {});
    SAviWriter(const SAviWriter&) = delete;
    SAviWriter& operator=(const SAviWriter&) = delete;

    // True when the frame was written. Every call takes the next position, written or not.
    bool WriteFrame(const SImage* pImage);
    bool WritePixels(int32_t nWidth, int32_t nHeight, const uint8_t* pPixels);
    // As WritePixels, with the decoded picture the pixels come from (may be null): where
    // the chosen codec takes such pictures, that picture is encoded and pixels is never
    // called; otherwise pixels gives the frame's rows (null when it has none).
    bool WriteDecoded(int32_t nWidth, int32_t nHeight,
                      const std::function<const uint8_t*()>& pixels, const AVFrame* pDecoded);

    // Releases the streams and the file, then deletes the writer. True when the file was
    // completed on disk (header and index written, closed without error). pstrError, when
    // given, receives FirstError().
    bool Close(std::string* pstrError = nullptr);

    // The first failure, with the file name and the reason; empty while all went well.
    const std::string& FirstError() const { return m_strFirstError; }

    // The user cancelled the compression choice: every frame is refused, and Close
    // removes the file instead of completing it.
    bool Cancelled() const { return m_bCancelled; }

    int32_t m_nFrames;  // frames handed over so far; also the position of the next one
    double m_dRate;     // frames per second
    SAviHandles* m_pHandles;

private:
    ~SAviWriter();
    bool CreateStreams(int32_t nWidth, int32_t nHeight, const AVFrame* pDecoded);
    bool Write(int32_t nWidth, int32_t nHeight, const std::function<const uint8_t*()>& pixels,
               const AVFrame* pDecoded);
    void Failed(const std::string& strText);

    std::string m_strName;
    std::string m_strFirstError;
    SCompressionChooser m_chooser;
    int32_t m_nWidth = 0;  // size of the first frame, which the stream was made for
    int32_t m_nHeight = 0;
    bool m_bReady = false;  // CreateStreams succeeded
    bool m_bCancelled = false;
};
