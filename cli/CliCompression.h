// The AVI compression choice of molvane-cli, taken from its options instead of a dialog.
#pragma once

#include <string>
#include <vector>

// The names --codec takes, best known first.
std::vector<std::string> AviCodecNames();

// Answers every compression question of the AVI writer with these options. An empty
// codec name means uncompressed full frames; quality -1 and key interval 0 take the
// codec's defaults.
void RegisterCliCompression(const std::string& strCodec, int nQuality, int nKeyInterval);
