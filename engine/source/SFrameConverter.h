// Converts decoded frames to the pictures the source delivers: BGR24 rows, top row first,
// at the connected size whatever size or pixel format the frame has, turned and mirrored
// upright as the stream's orientation says. The conversion runs on several threads
// (libswscale slices). Rows that are whole blocks of the scaler's vector code are written
// straight into the caller's buffer; other widths go through a scratch picture with room
// after its rows, whose rows are then copied.
#pragma once

#include <cstdint>

#include "engine/media/SOrientation.h"
#include "output/SPicture.h"

extern "C" {
#include <libavutil/frame.h>
}

struct SwsContext;

// A scaler of frames like this one to BGR24 rows, top row first, of width x height (the
// picture before its turn), set up exactly as SFrameConverter's: the same frame gives the
// same bytes, whole or in slices of rows. threads: the scaler's slice threads, 0 for one per
// core. Null when such frames cannot be converted. Freed with sws_freeContext.
SwsContext* MakeBgrScaler(const AVFrame* frame, int width, int height, int threads);
// The frame as such a scaler takes it: a shallow copy, valid while frame is.
AVFrame ScalerSource(const AVFrame* frame);

class SFrameConverter {
public:
    // width and height: the picture as shown (after the orientation's turn).
    SFrameConverter(int width, int height, SOrientation orientation = {});
    ~SFrameConverter();
    SFrameConverter(const SFrameConverter&) = delete;
    SFrameConverter& operator=(const SFrameConverter&) = delete;

    // The pictures made: packed BGR24 rows of the size as shown.
    SPictureFormat Format() const { return PackedBgr24(m_nWidth, m_nHeight); }

    // Writes the picture's rows to destination, stride bytes apart (at least a row's bytes;
    // what lies between the rows is left as it is); false when the frame cannot be
    // converted (the buffer is then left as it was).
    bool Convert(const AVFrame* frame, uint8_t* destination, size_t stride);
    // The same into rows without a gap: Format().Bytes() bytes.
    bool Convert(const AVFrame* frame, uint8_t* destination) {
        return Convert(frame, destination, Format().RowBytes());
    }
    // Sets the converter up for frames like this one; false when they cannot be converted.
    bool Prepare(const AVFrame* frame);
    // Whether the pictures made differ from the decoded one by more than pixel format
    // and size (a turn or a mirror): then nothing may take the decoded picture for it.
    bool Reorients() const { return !m_orientation.Upright(); }
    const SOrientation& Orientation() const { return m_orientation; }
    // The picture scaled to the size made, before its turn.
    int ScaleWidth() const { return m_nScaleWidth; }
    int ScaleHeight() const { return m_nScaleHeight; }

private:
    bool PrepareScratch();
    // True when the scaler can write the rows into destination itself.
    bool WritesInPlace(const uint8_t* destination, size_t stride) const;

    // Writes the scratch picture (stored orientation) turned into destination.
    void Reorient(uint8_t* destination, size_t stride) const;

    int m_nWidth;
    int m_nHeight;
    SOrientation m_orientation;
    int m_nScaleWidth;  // the picture scaled, before its turn
    int m_nScaleHeight;
    SwsContext* m_pContext = nullptr;
    int m_nSourceWidth = 0;
    int m_nSourceHeight = 0;
    int m_nSourceFormat = -1;
    int m_nSourceRange = -1;
    int m_nSourceSpace = -1;
    AVFrame* m_pScratch = nullptr;  // upright BGR24 rows with room for the scaler's blocks
    AVFrame* m_pTarget = nullptr;   // the caller's buffer seen by the scaler, top row first
};
