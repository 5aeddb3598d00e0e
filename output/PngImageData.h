// The image data of an 8-bit RGB PNG: every row with the UP filter, the whole picture
// deflated at once into one zlib stream, ready for the IDAT chunks. Deflate is most of a
// still's time, so it goes to Intel's ISA-L where the build has it (several times faster
// than libdeflate's fastest level) and to libdeflate otherwise and for smaller files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "output/PngCompression.h"

// rows[i] is picture row i (top first), width * 3 bytes; bBgr: the rows hold blue-green-red
// pixels, which go into the stream as red-green-blue. The stream is written to the start
// of stream, and *length is its length; stream only grows, so that a buffer kept for the
// next picture is not cleared again. False when memory ran out (errno is then ENOMEM).
bool DeflatePngRows(const uint8_t* const* rows, int32_t width, int32_t height, bool bBgr,
                    EPngCompression compression, std::vector<uint8_t>& stream, size_t* length);

// Which library deflates at a level: ISA-L when the build has it, except for Small and when
// the environment variable MOLVANE_DEFLATE is "libdeflate" (read once), which picks the
// fallback that builds without ISA-L take.
enum class EDeflater { Isal, Libdeflate };
EDeflater DeflaterFor(EPngCompression compression);
