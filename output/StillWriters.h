// Still image writers and the export of one grabbed frame.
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
#include "output/StillFormat.h"

// Saves a grabbed frame (bottom row first, blue-green-red, rows of width * 3 bytes).
// Unless the name ends in "bmp" the frame buffer is flipped and swapped in place to
// the top-down red-first order of the other formats; frames of MXF files are then
// widened (720 rows: three columns to four, otherwise two to three). Returns the
// result of WriteImage; std::bad_alloc from the widening passes through.
// path, when given, is where the file is written; name then only picks the format (a
// private temporary file is written so and put in place under name afterwards).
// jpegQuality: the quality of a JPEG (0..100).
int ExportFrame(bool bMxf, const char* name, uint8_t* pixels, int32_t width, int32_t height,
                const char* path = nullptr, int jpegQuality = kDefaultJpegQuality);

// Writes the same file as ExportFrame but leaves the frame buffer as it is. A PNG is
// encoded straight from the grabbed rows (libpng takes them bottom row first and swaps
// blue and red itself), so the frame is neither copied nor flipped; MXF frames are
// widened first. Other formats are prepared on a copy of the frame. compression: how hard
// a PNG is compressed.
int ExportGrabbedFrame(bool bMxf, const char* name, const uint8_t* pixels, int32_t width,
                       int32_t height, EPngCompression compression = EPngCompression::Default,
                       const char* path = nullptr, int jpegQuality = kDefaultJpegQuality);

// Picks the writer from the last three characters of the name (".ppm", ".bmp", ".png",
// ".jpg", case-sensitive). Any other name gets "<name> file format unknown" on stderr.
// path, when given, is where the file is written instead of name; jpegQuality: the quality
// of a JPEG (0..100).
int WriteImage(const char* name, const SImage* image, const char* path = nullptr,
               int jpegQuality = kDefaultJpegQuality);

// Raw PPM (P6) of the buffer as it lies: rows top first, red-green-blue.
int WritePpm(const SImage* image, const char* name);
// 24-bit BMP: buffer row 0 is stored first (the bottom row), blue-green-red.
int WriteBmp(const SImage* image, const char* name);
// 8-bit RGB PNG, the file written by libpng, the image data UP-filtered and deflated by the
// fastest library at hand (PngImageData.h); buffer row 0 is the top row.
int WritePng(const SImage* image, const char* name);
int WritePng(const SImage* image, const char* name, EPngCompression compression);
// The same PNG from a buffer in the grabbed order: row 0 is the bottom row, blue-green-red.
int WritePngGrabbed(const SImage* image, const char* name,
                    EPngCompression compression = EPngCompression::Default);
// Baseline JPEG through libjpeg at quality 100; buffer row 0 is the top row.
int WriteJpeg(const SImage* image, const char* name);
// The same at a quality from 0 to 100 (a value outside is taken as the nearest end).
int WriteJpeg(const SImage* image, const char* name, int quality);
