/*
 * Fills the compression options from command-line values and lists codec names in the order
 * ListAviCodecs gives them; "uncompressed" becomes the empty codec name, other names pass
 * unchecked.
 */
#include "cli/CliCompression.h"

std::vector<std::string> AviCodecNames() {
    std::vector<std::string> names;
    for (const SAviCodecInfo& codec : ListAviCodecs()) {
        names.push_back(codec.m_strName);
    }
    return names;
}

SCompressOptions CliCompression(const std::string& strCodec, int nQuality, int nKeyInterval) {
    SCompressOptions chosen;
    chosen.m_strCodec = strCodec == "uncompressed" ? std::string() : strCodec;
    chosen.m_nQuality = nQuality;
    chosen.m_nKeyInterval = nKeyInterval;
    return chosen;
}
