#include "CliCompression.h"

#include "AviFile.h"

std::vector<std::string> AviCodecNames() {
    std::vector<std::string> names;
    for (const SAviCodecInfo& codec : ListAviCodecs()) {
        names.push_back(codec.m_strName);
    }
    return names;
}

void RegisterCliCompression(const std::string& strCodec, int nQuality, int nKeyInterval) {
    SCompressOptions chosen;
    chosen.m_strCodec = strCodec == "uncompressed" ? std::string() : strCodec;
    chosen.m_nQuality = nQuality;
    chosen.m_nKeyInterval = nKeyInterval;
    SetCompressionChooser(
        [chosen](const std::vector<SAviCodecInfo>&, int, int, SCompressOptions& options) {
            options = chosen;
            return true;
        });
}
