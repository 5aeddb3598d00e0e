// Still image writers and the export of one frame.
//
// Every writer returns 1 when the file was written completely and 0 otherwise. On 0
// no file of that name is left behind (an incomplete one is removed) and errno tells
// the reason, so a caller can report it with strerror(errno). The writers keep no
// state of their own and may run at the same time on several threads (on different
// images and files).
#pragma once

#include <cstdint>

#include "output/PngCompression.h"
#include "output/SImage.h"
#include "output/SPicture.h"
#include "output/StillFormat.h"

// Saves a frame (a BGR24 picture, top row first) as the file the name's ending picks;
// frames of MXF files are widened first (720 rows: three columns to four, otherwise two to
// three). The frame is only read, never copied whole; BMP alone, which stores rows bottom
// up, turns them as it writes them. Returns the result of WriteImage; std::bad_alloc from the
// widening passes through. path, when given, is where the file is written; name then only picks the
// format (a private temporary file is written so and put in place under name afterwards).
// compression: how hard a PNG is compressed; jpegQuality: the quality of a JPEG (0..100).
int ExportFrame(bool bMxf, const char* name, const SPicture& frame,
                EPngCompression compression = EPngCompression::Default, const char* path = nullptr,
                int jpegQuality = kDefaultJpegQuality);

// Picks the writer from the last three characters of the name (".ppm", ".bmp", ".png",
// ".jpg", case-sensitive). Any other name gets "<name> file format unknown" on stderr.
// path, when given, is where the file is written instead of name; jpegQuality: the quality
// of a JPEG (0..100); compression: how hard a PNG is compressed.
int WriteImage(const char* name, const SPicture& picture, const char* path = nullptr,
               int jpegQuality = kDefaultJpegQuality,
               EPngCompression compression = EPngCompression::Default);

// Every writer takes BGR24 pictures, top row first, rows at the picture's stride; another
// pixel format, or a picture with pixels but no rows, is refused (0, errno EINVAL).
bool StillWritersTake(const SPicture& picture);
// Raw PPM (P6): rows top first, red-green-blue.
int WritePpm(const SPicture& picture, const char* name);
// 24-bit BMP: rows bottom first as the format stores them, blue-green-red, each padded to a
// multiple of 4 bytes.
int WriteBmp(const SPicture& picture, const char* name);
// 8-bit RGB PNG, the file written by libpng, the image data UP-filtered and deflated by the
// fastest library at hand (PngImageData.h).
int WritePng(const SPicture& picture, const char* name,
             EPngCompression compression = EPngCompression::Default);
// Baseline JPEG through libjpeg at a quality from 0 to 100 (a value outside is taken as the
// nearest end).
int WriteJpeg(const SPicture& picture, const char* name, int quality = kDefaultJpegQuality);
