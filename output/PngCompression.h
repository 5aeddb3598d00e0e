// How hard the PNG stills are compressed.
#pragma once

#include <string>

enum class EPngCompression {
    Fast,     // the fastest deflate at hand: Intel's ISA-L, else libdeflate level 1
    Default,  // ISA-L's level with its own Huffman tables per block, else libdeflate level 1
    Small,    // libdeflate at a level that gives smaller files for more time
};

// The names the command line and the settings give the levels: fast, default, small.
inline const char* PngCompressionName(EPngCompression compression) {
    switch (compression) {
        case EPngCompression::Fast:
            return "fast";
        case EPngCompression::Small:
            return "small";
        default:
            return "default";
    }
}

// The level of a name; false (compression unchanged) for a name that is none of them.
inline bool PngCompressionFromName(const std::string& name, EPngCompression& compression) {
    for (const EPngCompression level :
         {EPngCompression::Fast, EPngCompression::Default, EPngCompression::Small}) {
        if (name == PngCompressionName(level)) {
            compression = level;
            return true;
        }
    }
    return false;
}
