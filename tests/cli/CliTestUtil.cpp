#include "tests/cli/CliTestUtil.h"

#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "tests/common/TestClips.h"

namespace fs = std::filesystem;

SCliRun RunCli(const std::vector<std::string>& args, const std::string& strCwd,
               long long llFileSizeLimit) {
    SCliRun run;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        return run;
    }
    std::vector<std::string> argv = {MOLVANE_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        if (!strCwd.empty() && chdir(strCwd.c_str()) != 0) {
            _exit(126);
        }
        if (llFileSizeLimit > 0) {
            // Ignored, the signal turns into a failing write with EFBIG.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(llFileSizeLimit),
                         static_cast<rlim_t>(llFileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.m_strOut, &run.m_strErr};
    int nOpen = 2;
    while (nOpen > 0 && poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --nOpen;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.m_nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
