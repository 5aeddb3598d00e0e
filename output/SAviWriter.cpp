#include "output/SAviWriter.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kRateScale = 40000;
constexpr int32_t kBitmapInfoSize = 44;

// rate x 40000 with the fraction dropped; 0 (refused by the stream) when it does not fit.
uint32_t RateOver40000(double dRate) {
    const double dProduct = dRate * kRateScale;
    if (!(dProduct >= 0.0 && dProduct < 4294967296.0)) {
        return 0;
    }
    return static_cast<uint32_t>(dProduct);
}

}  // namespace

SAviWriter::SAviWriter(const char* pszName, double dRate, SCompressionChooser chooser)
    : m_nFrames(0), m_dRate(dRate), m_pHandles(new SAviHandles), m_chooser(std::move(chooser)) {
    memset(m_pHandles, 0, sizeof *m_pHandles);
    m_strName = pszName ? pszName : "";
    if (AviFileOpen(&m_pHandles->m_pFile, pszName,
                    kAviOfCreate | kAviOfShareExclusive | kAviOfWrite) != 0) {
        delete m_pHandles;
        throw g_pszAviFileError;
    }
}

SAviWriter::~SAviWriter() {
    delete m_pHandles;
}

void SAviWriter::Failed(const std::string& strText) {
    if (m_strFirstError.empty()) {
        m_strFirstError = strText.empty() ? "cannot write " + m_strName : strText;
    }
}

bool SAviWriter::CreateStreams(int32_t nWidth, int32_t nHeight, const AVFrame* pDecoded) {
    SAviStreamInfo info;
    memset(&info, 0, sizeof info);
    info.fccType = AviFourCc('v', 'i', 'd', 's');
    info.dwScale = kRateScale;
    info.dwRate = RateOver40000(m_dRate);
    info.dwSuggestedBufferSize = static_cast<uint32_t>(int64_t{nWidth} * nHeight * 6);
    info.dwQuality = -1;
    info.rcFrame = SAviRect{0, 0, nWidth, nHeight};
    if (AviFileCreateStream(m_pHandles->m_pFile, &m_pHandles->m_pStream, &info) != 0) {
        Failed(AviLastError());
        return false;
    }

    SCompressOptions options;
    SCompressOptions* pOptions = &options;
    AviSaveOptions(1, &m_pHandles->m_pStream, &pOptions, m_chooser);
    if (options.m_bCancelled) {
        m_bCancelled = true;
        AviSaveOptionsFree(1, &pOptions);
        return false;
    }
    if (AviMakeCompressedStream(&m_pHandles->m_pCompressed, m_pHandles->m_pStream, &options) != 0) {
        Failed(AviLastError());
    }
    AviSaveOptionsFree(1, &pOptions);
    if (!m_pHandles->m_pCompressed) {
        return false;
    }
    AviStreamSetSourcePicture(m_pHandles->m_pCompressed, pDecoded);

    SAviBitmapHeader& header = m_pHandles->m_bmi.bmiHeader;
    memset(&m_pHandles->m_bmi, 0, sizeof m_pHandles->m_bmi);
    header.biSize = sizeof(SAviBitmapHeader);
    header.biWidth = nWidth;
    header.biHeight = nHeight;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = kBiRgb;
    header.biSizeImage = static_cast<uint32_t>(int64_t{nWidth} * nHeight * 3);
    if (AviStreamSetFormat(m_pHandles->m_pCompressed, 0, &m_pHandles->m_bmi, kBitmapInfoSize) !=
        0) {
        Failed(AviLastError());
        return false;
    }
    return true;
}

bool SAviWriter::Write(int32_t nWidth, int32_t nHeight,
                       const std::function<const uint8_t*()>& pixels, const AVFrame* pDecoded) {
    if (m_nFrames == 0) {
        m_nWidth = nWidth;
        m_nHeight = nHeight;
        m_bReady = CreateStreams(nWidth, nHeight, pDecoded);
    }
    const int32_t nPos = m_nFrames++;
    // A stream that could not be made at the first frame refuses all later ones.
    if (!m_bReady) {
        return false;
    }
    if (nWidth != m_nWidth || nHeight != m_nHeight) {
        Failed("frame " + std::to_string(nPos) + " of " + m_strName + " is " +
               std::to_string(nWidth) + " x " + std::to_string(nHeight) + ", the video is " +
               std::to_string(m_nWidth) + " x " + std::to_string(m_nHeight));
        return false;
    }
    // The 24-bit frame is made only for an encoder that does not take the picture.
    const uint8_t* pPixels =
        AviStreamTakesDecoded(m_pHandles->m_pCompressed, pDecoded) ? nullptr : pixels();
    if (!pPixels && !AviStreamTakesDecoded(m_pHandles->m_pCompressed, pDecoded)) {
        Failed("frame " + std::to_string(nPos) + " of " + m_strName + " has no pixels");
        return false;
    }
    int32_t nBytesWritten = 0;
    if (AviStreamWriteDecoded(m_pHandles->m_pCompressed, nPos, 1, pPixels, nWidth * nHeight * 3,
                              pDecoded, kAviIfKeyFrame, nullptr, &nBytesWritten) != 0) {
        Failed(AviLastError());
        return false;
    }
    return true;
}

bool SAviWriter::WriteFrame(const SImage* pImage) {
    if (!pImage) {
        return Write(
            0, 0, [] { return nullptr; }, nullptr);
    }
    return Write(
        pImage->m_nWidth, pImage->m_nHeight, [pImage] { return pImage->m_pData; }, nullptr);
}

bool SAviWriter::WritePixels(int32_t nWidth, int32_t nHeight, const uint8_t* pPixels) {
    return Write(
        nWidth, nHeight, [pPixels] { return pPixels; }, nullptr);
}

bool SAviWriter::WriteDecoded(int32_t nWidth, int32_t nHeight,
                              const std::function<const uint8_t*()>& pixels,
                              const AVFrame* pDecoded) {
    return Write(nWidth, nHeight, pixels, pDecoded);
}

bool SAviWriter::Close(std::string* pstrError) {
    bool bComplete = true;
    // The stream first: the compressing stream still holds it and flushes into it.
    for (SAviStream* pStream : {m_pHandles->m_pStream, m_pHandles->m_pCompressed}) {
        if (pStream && AviStreamRelease(pStream) != 0) {
            Failed(AviLastError());
            bComplete = false;
        }
    }
    if (AviFileRelease(m_pHandles->m_pFile) != 0) {
        Failed(AviLastError());
        bComplete = false;
    }
    if (m_bCancelled) {
        // Nothing of a declined file stays on disk, and nothing about it failed.
        std::remove(m_strName.c_str());
        m_strFirstError.clear();
        bComplete = true;
    }
    if (pstrError) {
        *pstrError = m_strFirstError;
    }
    delete this;
    return bComplete;
}
