// Writes raw BGR24 frames through SAviWriter with a fixed codec and quality.
// Usage: avi_writer_bench FRAMES.raw WIDTH HEIGHT RATE CODEC QUALITY OUT.avi
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "output/SAviWriter.h"

int main(int argc, char** argv) {
    if (argc != 8) {
        fprintf(stderr, "usage: %s FRAMES.raw WIDTH HEIGHT RATE CODEC QUALITY OUT.avi\n", argv[0]);
        return 2;
    }
    const int nWidth = atoi(argv[2]);
    const int nHeight = atoi(argv[3]);
    const double dRate = atof(argv[4]);
    SCompressOptions options;
    options.m_strCodec = argv[5];
    options.m_nQuality = atoi(argv[6]);
    const SCompressionChooser chooser = [options](const std::vector<SAviCodecInfo>&, int, int,
                                                  SCompressOptions& chosen) {
        chosen = options;
        return true;
    };
    FILE* pRaw = fopen(argv[1], "rb");
    if (!pRaw) {
        perror(argv[1]);
        return 1;
    }
    SAviResult result;
    std::unique_ptr<SAviWriter> pWriter = SAviWriter::Create(argv[7], dRate, chooser, result);
    if (!pWriter) {
        fprintf(stderr, "%s\n", result.m_strMessage.c_str());
        fclose(pRaw);
        return 1;
    }
    const size_t nRow = static_cast<size_t>(nWidth) * 3;
    std::vector<uint8_t> frame(nRow * nHeight);
    int nFailed = 0;
    // One read per frame, as the ffmpeg command reads it: rows top first, as the frame source
    // delivers them.
    while (fread(frame.data(), 1, frame.size(), pRaw) == frame.size()) {
        nFailed += !pWriter->WriteFrame(PackedPicture(nWidth, nHeight, frame.data())).Ok();
    }
    fclose(pRaw);
    const int nFrames = pWriter->Frames();
    result = pWriter->Finish();
    if (nFailed || !result.Ok()) {
        fprintf(stderr, "%d of %d frames failed: %s\n", nFailed, nFrames,
                result.m_strMessage.c_str());
        return 1;
    }
    return 0;
}
