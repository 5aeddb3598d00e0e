// The AVI compression choice of molvane-cli, taken from its options instead of a dialog.
#pragma once

#include <string>
#include <vector>

#include "output/AviCodecs.h"

// The names --codec takes, best known first.
std::vector<std::string> AviCodecNames();

// The options every compression question of a run is answered with. An empty codec name
// (or "uncompressed") means uncompressed full frames; quality -1 and key interval 0 take
// the codec's defaults.
SCompressOptions CliCompression(const std::string& strCodec, int nQuality, int nKeyInterval);
