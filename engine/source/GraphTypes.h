// Types shared by the frame source layer and the analysis engine: result codes,
// the frame format record and the media type a grabber connects with.
#pragma once

#include <cstdint>

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
// The file cannot be opened or holds no stream.
inline constexpr HRESULT VFW_E_CANNOT_LOAD_SOURCE_FILTER = static_cast<HRESULT>(0x80040241u);
// No decoder and converter can bridge the two pins.
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217u);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);

inline constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}
inline constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}

inline constexpr uint32_t BI_RGB = 0;

// The 40-byte header of a device-independent bitmap, laid out as on disk.
struct SBitmapInfoHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  // positive: the first row in memory is the bottom row
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(SBitmapInfoHeader) == 40);

struct SRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct SVideoInfoHeader {
    SRect rcSource;
    SRect rcTarget;
    uint32_t dwBitRate;
    uint32_t dwBitErrorRate;
    int64_t AvgTimePerFrame;  // 100 ns units; 0 when unknown
    SBitmapInfoHeader bmiHeader;
};

enum class EMajorType { None, Video, Audio, Subtitle, Data };
enum class ESubType { None, RGB24 };
enum class EFormatType { None, VideoInfo };

// A media type; the format block is held by value, so nothing needs freeing.
struct SMediaType {
    EMajorType majortype = EMajorType::None;
    ESubType subtype = ESubType::None;
    EFormatType formattype = EFormatType::None;
    SVideoInfoHeader videoInfo{};  // valid when formattype is VideoInfo
};

enum class EPinDirection { Input, Output };
enum class ETimeFormat { MediaTime, Frame };

inline constexpr uint32_t AM_SEEKING_NoPositioning = 0;
inline constexpr uint32_t AM_SEEKING_AbsolutePositioning = 1;

inline constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;
inline constexpr int32_t EC_COMPLETE = 1;
inline constexpr int32_t EC_USERABORT = 2;
inline constexpr int32_t EC_ERRORABORT = 3;
