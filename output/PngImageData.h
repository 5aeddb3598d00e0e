// The image data of an 8-bit RGB PNG: every row with the UP filter, the whole picture
// deflated at once by libdeflate into one zlib stream, ready for the IDAT chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// rows[i] is picture row i (top first), width * 3 bytes; bBgr: the rows hold blue-green-red
// pixels, which go into the stream as red-green-blue. The stream is written to the start
// of stream, and *length is its length; stream only grows, so that a buffer kept for the
// next picture is not cleared again. False when memory ran out (errno is then ENOMEM).
bool DeflatePngRows(const uint8_t* const* rows, int32_t width, int32_t height, bool bBgr,
                    std::vector<uint8_t>& stream, size_t* length);
