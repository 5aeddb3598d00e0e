// The bytes of the files kept beside a video (a kept index, kept statistics): fields in the
// machine's byte order, read back so that no read goes past the end, and the CRC-32 that
// closes each file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/crc.h>
}

// CRC-32 of bytes, going on from crc (0 to begin).
inline uint32_t KeptChecksum(uint32_t crc, const char* bytes, size_t size) {
    return av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), crc, reinterpret_cast<const uint8_t*>(bytes),
                  size);
}

template <typename T>
void KeptPut(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// Reads fields of bytes up to end; every read past it fails.
class SKeptReader {
public:
    SKeptReader(const std::string& bytes, size_t end) : m_bytes(bytes), m_nEnd(end) {}
    template <typename T>
    bool Get(T* value) {
        if (m_nEnd - m_nAt < sizeof(T)) {
            return false;
        }
        std::memcpy(value, m_bytes.data() + m_nAt, sizeof(T));
        m_nAt += sizeof(T);
        return true;
    }
    bool GetText(size_t length, std::string* text) {
        if (m_nEnd - m_nAt < length) {
            return false;
        }
        text->assign(m_bytes, m_nAt, length);
        m_nAt += length;
        return true;
    }
    size_t Left() const { return m_nEnd - m_nAt; }

private:
    const std::string& m_bytes;
    size_t m_nEnd;
    size_t m_nAt = 0;
};
