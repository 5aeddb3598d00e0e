// How hard the PNG stills are compressed.
#pragma once

enum class EPngCompression {
    Fast,     // the fastest deflate at hand: Intel's ISA-L, else libdeflate level 1
    Default,  // ISA-L's level with its own Huffman tables per block, else libdeflate level 1
    Small,    // libdeflate at a level that gives smaller files for more time
};
