// Time of saving one 1080p frame as a PNG still, and of the PNG row filters and zlib
// strategies that could be used for it (zlib level 1 in every case), on a clean picture and
// on the same picture with grain.
//
//   export_frame_bench [--benchmark_repetitions=N]
//
// The picture is ffmpeg's testsrc2 pattern when the ffmpeg command is present,
// otherwise a synthetic picture of the same kind (gradients, sharp shapes, noise).
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "output/SImage.h"
#include "output/StillWriters.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kBytes = size_t{kWidth} * kHeight * 3;

// Top row first, blue-green-red, as ffmpeg's bgr24 gives it.
std::vector<uint8_t> TestPicture(std::string* origin) {
    std::vector<uint8_t> pixels(kBytes);
    const std::string command =
        "ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
        std::to_string(kHeight) + " -frames:v 1 -pix_fmt bgr24 -f rawvideo - 2>/dev/null";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        const size_t got = std::fread(pixels.data(), 1, kBytes, pipe);
        const int status = pclose(pipe);
        if (got == kBytes && status == 0) {
            *origin = "ffmpeg testsrc2";
            return pixels;
        }
    }
    *origin = "synthetic";
    uint32_t noise = 1;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 3];
            noise = noise * 1664525u + 1013904223u;
            const int grain = static_cast<int>(noise >> 29) - 4;
            const bool box = ((x / 160) + (y / 120)) % 2 == 0;
            const double wave = 127.5 + 127.5 * std::sin(x * 0.02 + y * 0.013);
            p[0] = static_cast<uint8_t>(std::clamp(x * 255 / kWidth + grain, 0, 255));
            p[1] = static_cast<uint8_t>(box ? 230
                                            : std::clamp(static_cast<int>(wave) + grain, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(y * 255 / kHeight + grain, 0, 255));
        }
    }
    return pixels;
}

// The frame as the frame source delivers it: packed rows, top row first, blue-green-red.
const std::vector<uint8_t>& Frame() {
    static const std::vector<uint8_t> frame = [] {
        std::string origin;
        std::vector<uint8_t> pixels = TestPicture(&origin);
        std::fprintf(stderr, "picture: %s %dx%d\n", origin.c_str(), kWidth, kHeight);
        return pixels;
    }();
    return frame;
}

std::string TempFile(const char* name) {
    return (std::filesystem::temp_directory_path() /
            ("molvane-bench-" + std::to_string(getpid()) + "-" + name))
        .string();
}

// The frame with grain of +-8 on every byte, as noisy camera pictures have.
const std::vector<uint8_t>& NoisyFrame() {
    static const std::vector<uint8_t> frame = [] {
        std::vector<uint8_t> pixels = Frame();
        uint32_t state = 7;
        for (auto& byte : pixels) {
            state = state * 1664525u + 1013904223u;
            byte =
                static_cast<uint8_t>(std::clamp(byte + static_cast<int>(state >> 28) - 8, 0, 255));
        }
        return pixels;
    }();
    return frame;
}

// The PNG writer's encoding with a chosen filter set and zlib strategy; -1 leaves libpng's
// default (adaptive choice among all five filters; zlib's default strategy).
bool EncodePng(const std::vector<uint8_t>& rgb, const char* name, int filters, int strategy = -1) {
    FILE* file = std::fopen(name, "wb");
    if (!file) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(kHeight);
    for (int y = 0; y < kHeight; ++y) {
        rows[y] = const_cast<uint8_t*>(rgb.data()) + static_cast<size_t>(y) * kWidth * 3;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 1);
    if (filters >= 0) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    }
    if (strategy >= 0) {
        png_set_compression_strategy(png, strategy);
    }
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// A frame's rows red first, as libpng takes them by default.
std::vector<uint8_t> Rgb(std::vector<uint8_t> rgb) {
    SImage image{};
    image.m_nWidth = kWidth;
    image.m_nHeight = kHeight;
    image.m_pData = rgb.data();
    SwapRedBlue(&image);
    return rgb;
}

void BM_PngFilter(benchmark::State& state, int filters) {
    const std::vector<uint8_t> rgb = Rgb(Frame());
    const std::string name = TempFile("filter.png");
    for (auto _ : state) {
        if (!EncodePng(rgb, name.c_str(), filters)) {
            state.SkipWithError("encoding failed");
            break;
        }
    }
    state.counters["file_KiB"] = std::filesystem::file_size(name) / 1024.0;
    std::filesystem::remove(name);
}

BENCHMARK_CAPTURE(BM_PngFilter, adaptive_all, -1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngFilter, none, PNG_FILTER_NONE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngFilter, sub, PNG_FILTER_SUB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngFilter, up, PNG_FILTER_UP)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngFilter, avg, PNG_FILTER_AVG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngFilter, paeth, PNG_FILTER_PAETH)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngFilter, adaptive_sub_up, PNG_FILTER_SUB | PNG_FILTER_UP)
    ->Unit(benchmark::kMillisecond);

// Filter and strategy on the clean and the noisy picture; file_ratio is the file's size
// as a fraction of the raw frame.
void BM_PngChoice(benchmark::State& state, bool noisy, int filters, int strategy) {
    const std::vector<uint8_t> rgb = Rgb(noisy ? NoisyFrame() : Frame());
    const std::string name = TempFile("choice.png");
    for (auto _ : state) {
        if (!EncodePng(rgb, name.c_str(), filters, strategy)) {
            state.SkipWithError("encoding failed");
            break;
        }
    }
    state.counters["file_ratio"] = static_cast<double>(std::filesystem::file_size(name)) / kBytes;
    std::filesystem::remove(name);
}
BENCHMARK_CAPTURE(BM_PngChoice, clean_up, false, PNG_FILTER_UP, -1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngChoice, clean_up_rle, false, PNG_FILTER_UP, Z_RLE)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngChoice, clean_none_rle, false, PNG_FILTER_NONE, Z_RLE)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngChoice, clean_up_huffman, false, PNG_FILTER_UP, Z_HUFFMAN_ONLY)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngChoice, noisy_up, true, PNG_FILTER_UP, -1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngChoice, noisy_up_rle, true, PNG_FILTER_UP, Z_RLE)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngChoice, noisy_none_rle, true, PNG_FILTER_NONE, Z_RLE)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngChoice, noisy_up_huffman, true, PNG_FILTER_UP, Z_HUFFMAN_ONLY)
    ->Unit(benchmark::kMillisecond);

// One still per iteration in each format, written from the frame as it lies, as the
// sequence's encoder threads write them.
void BM_ExportFrame(benchmark::State& state, const char* ending) {
    const SPicture frame = PackedPicture(kWidth, kHeight, Frame().data());
    const std::string name = TempFile((std::string("frame_0000.") + ending).c_str());
    for (auto _ : state) {
        if (ExportFrame(false, name.c_str(), frame) != 1) {
            state.SkipWithError("export failed");
            break;
        }
    }
    state.counters["file_KiB"] = std::filesystem::file_size(name) / 1024.0;
    std::filesystem::remove(name);
}
BENCHMARK_CAPTURE(BM_ExportFrame, png, "png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExportFrame, jpg, "jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExportFrame, bmp, "bmp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExportFrame, ppm, "ppm")->Unit(benchmark::kMillisecond);

// The image record's pixel operations alone on a 1080p frame.
void BM_FlipAndSwap(benchmark::State& state) {
    std::vector<uint8_t> frame = Frame();
    SImage image{};
    image.m_nWidth = kWidth;
    image.m_nHeight = kHeight;
    image.m_pData = frame.data();
    for (auto _ : state) {
        FlipRows(&image);
        SwapRedBlue(&image);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FlipAndSwap)->Unit(benchmark::kMillisecond);

void BM_Widen(benchmark::State& state) {
    const bool threeToFour = state.range(0) == 720;
    const int width = threeToFour ? 960 : 1280;
    const int height = static_cast<int>(state.range(0));
    std::vector<uint8_t> frame(Frame().begin(),
                               Frame().begin() + static_cast<size_t>(width) * height * 3);
    SImage source{};
    source.m_nWidth = width;
    source.m_nHeight = height;
    source.m_pData = frame.data();
    for (auto _ : state) {
        SImage wide{};
        if (threeToFour) {
            WidenThreeToFour(&source, &wide);
        } else {
            WidenTwoToThree(&source, &wide);
        }
        benchmark::DoNotOptimize(wide.m_pData);
        DestroyImage(&wide);
    }
}
BENCHMARK(BM_Widen)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
