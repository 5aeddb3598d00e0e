#include "tests/cli/CliTestUtil.h"

#include <png.h>

#include <cstdio>
#include <utility>

#include "tests/common/TestClips.h"
#include "tests/robust/support/ChildRun.h"

SCliRun RunCli(const std::vector<std::string>& args, const std::string& strCwd,
               long long llFileSizeLimit) {
    std::vector<std::string> argv = {MOLVANE_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    SChildOptions options;
    options.m_strCwd = strCwd;
    options.m_llFileSizeLimit = llFileSizeLimit;
    // No time limit of its own: the test's timeout bounds the run.
    options.m_nSeconds = 24 * 3600;
    SChildResult child = RunChild(argv, options);
    SCliRun run;
    run.m_nStatus = child.m_nStatus;
    run.m_strOut = std::move(child.m_strOut);
    run.m_strErr = std::move(child.m_strErr);
    return run;
}

int SRgbPicture::FrameIndex() const {
    if (m_pixels.empty()) {
        return -1;
    }
    return DecodeFrameIndex(m_pixels.data(), m_nWidth, m_nHeight, m_nWidth * 3, false, false);
}

bool ReadPng(const std::string& strPath, SRgbPicture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, strPath.c_str())) {
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    picture.m_nWidth = static_cast<int>(image.width);
    picture.m_nHeight = static_cast<int>(image.height);
    picture.m_pixels.resize(PNG_IMAGE_SIZE(image));
    bool bOk = png_image_finish_read(&image, nullptr, picture.m_pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return bOk;
}

std::vector<SRgbPicture> DecodeAllFrames(const std::string& strPath, int nWidth, int nHeight) {
    std::string strRaw;
    RunProgram({"ffmpeg", "-v", "error", "-i", strPath, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
               &strRaw);
    std::vector<SRgbPicture> frames;
    const size_t nFrameBytes = static_cast<size_t>(nWidth) * nHeight * 3;
    for (size_t at = 0; at + nFrameBytes <= strRaw.size(); at += nFrameBytes) {
        SRgbPicture picture;
        picture.m_nWidth = nWidth;
        picture.m_nHeight = nHeight;
        picture.m_pixels.assign(strRaw.begin() + static_cast<std::ptrdiff_t>(at),
                                strRaw.begin() + static_cast<std::ptrdiff_t>(at + nFrameBytes));
        frames.push_back(std::move(picture));
    }
    return frames;
}

std::string StillOf(const std::string& strVideo, int nIndex) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%04d.png", nIndex);
    return strVideo + suffix;
}
