// Broken and hostile inputs, made at run time from the test clips: truncations, byte
// flips, empty and header-only files, files that are no video at all, and headers that
// claim absurd sizes or no frame rate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SBrokenFile {
    std::string m_strName;  // what is wrong, for the test's output
    std::string m_strPath;
};

// The frames of the small clips the corpus is made from.
constexpr int kCorpusFrames = 8;

// Every case, each a file in a folder of its own (outputs land beside it).
std::vector<SBrokenFile> MakeBrokenCorpus(const std::string& tag);

// The small, whole clips that the corpus is made from (AVI, MP4, MKV, MPEG-PS).
std::vector<std::string> CorpusSourceClips();

// Helpers for making more cases.
std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// count single-bit flips at seeded random offsets from `from` on.
std::vector<uint8_t> FlipBits(std::vector<uint8_t> bytes, unsigned seed, int count, size_t from);
