// Helpers shared by the output tests: a scratch folder per test and readers that load
// the written files back through the real libraries.
#pragma once

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <jpeglib.h>

#include "tests/common/TestClips.h"

#include "output/SPicture.h"

namespace molvane_test {

// A fresh empty folder (MakeTempDir's), removed with everything in it when the object goes.
class STempDir {
public:
    STempDir() : m_path(MakeTempDir("output")) {}
    ~STempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    STempDir(const STempDir&) = delete;
    STempDir& operator=(const STempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }
    bool IsEmpty() const { return std::filesystem::is_empty(m_path); }

private:
    std::filesystem::path m_path;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    const std::string bytes = ReadFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

struct SDecoded {
    bool m_bOk = false;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nBitDepth = 0;
    int m_nColorType = 0;
    int m_nInterlace = 0;
    std::vector<uint8_t> m_pixels;  // rows top first, red-green-blue
};

// Decodes a PNG with libpng, without transformations.
inline SDecoded ReadPng(const std::string& path) {
    SDecoded result;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return result;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        result.m_bOk = false;
        return result;
    }
    png_init_io(png, file);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    result.m_nWidth = static_cast<int>(png_get_image_width(png, info));
    result.m_nHeight = static_cast<int>(png_get_image_height(png, info));
    result.m_nBitDepth = png_get_bit_depth(png, info);
    result.m_nColorType = png_get_color_type(png, info);
    result.m_nInterlace = png_get_interlace_type(png, info);
    png_bytepp rows = png_get_rows(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    result.m_pixels.reserve(rowBytes * result.m_nHeight);
    for (int y = 0; y < result.m_nHeight; ++y) {
        result.m_pixels.insert(result.m_pixels.end(), rows[y], rows[y] + rowBytes);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    result.m_bOk = true;
    return result;
}

// Decodes a JPEG to RGB with libjpeg (its standard error handler is fine in a test).
inline SDecoded ReadJpeg(const std::string& path) {
    SDecoded result;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return result;
    }
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    result.m_nWidth = static_cast<int>(cinfo.output_width);
    result.m_nHeight = static_cast<int>(cinfo.output_height);
    result.m_pixels.resize(static_cast<size_t>(result.m_nWidth) * result.m_nHeight * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = result.m_pixels.data() +
                       static_cast<size_t>(cinfo.output_scanline) * result.m_nWidth * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    result.m_bOk = true;
    return result;
}

// Pixels that differ from their neighbours, so that a shifted or swapped byte shows.
inline std::vector<uint8_t> PatternPixels(int width, int height, unsigned seed = 1) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
    uint32_t state = seed * 2654435761u + 12345u;
    for (auto& byte : pixels) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return pixels;
}

// A BGR24 picture, top row first, in a heap buffer of exactly its rows (the sanitizer build
// sees any byte read past them), with gap bytes between the rows when asked for, which no
// writer may take for pixels.
class STestPicture {
public:
    STestPicture(int width, int height, unsigned seed = 1, int gap = 0)
        : STestPicture(width, height, PatternPixels(width, height, seed), gap) {}
    // pixels: packed BGR rows, top row first.
    STestPicture(int width, int height, const std::vector<uint8_t>& pixels, int gap = 0)
        : m_pixels(pixels) {
        m_picture.m_format = PackedBgr24(width, height);
        m_picture.m_format.m_nStride += gap;
        const size_t row = m_picture.m_format.RowBytes();
        const size_t stride = static_cast<size_t>(m_picture.m_format.m_nStride);
        const size_t bytes = height > 0 ? stride * static_cast<size_t>(height - 1) + row : 0;
        m_rows = std::make_unique<uint8_t[]>(bytes > 0 ? bytes : 1);
        std::fill_n(m_rows.get(), bytes, 0xEE);
        for (int y = 0; y < height; ++y) {
            std::copy_n(pixels.begin() + row * y, row, m_rows.get() + stride * y);
        }
        m_picture.m_pRows = m_rows.get();
        m_nBytes = bytes;
    }
    const SPicture& Picture() const { return m_picture; }
    // The pixels as given, packed BGR rows top row first.
    const std::vector<uint8_t>& Bgr() const { return m_pixels; }
    // The same red first: what PNG, PPM and JPEG store.
    std::vector<uint8_t> Rgb() const {
        std::vector<uint8_t> rgb(m_pixels);
        for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
            std::swap(rgb[i], rgb[i + 2]);
        }
        return rgb;
    }
    // Every byte of the buffer, gaps included: a writer must leave them as they are.
    std::vector<uint8_t> Bytes() const { return {m_rows.get(), m_rows.get() + m_nBytes}; }

private:
    std::vector<uint8_t> m_pixels;
    std::unique_ptr<uint8_t[]> m_rows;
    size_t m_nBytes = 0;
    SPicture m_picture;
};

}  // namespace molvane_test
