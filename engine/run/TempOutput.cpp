#include "engine/run/TempOutput.h"

#include <cerrno>
#include <cstdio>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output/StillWriters.h"

namespace {

// Six characters that make a name in the folder unique, as mkstemp's.
std::string UniqueSuffix() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random(std::random_device{}() ^
                                        (static_cast<uint64_t>(getpid()) << 32));
    std::string suffix(6, 'x');
    for (char& c : suffix) {
        c = kChars[random() % (sizeof kChars - 1)];
    }
    return suffix;
}

// ".~NAME.XXXXXX" in folder; the name is cut short where the whole would be too long
// for a file name.
std::string HiddenName(const std::string& folder, const std::string& name) {
    return folder + ".~" + name.substr(0, 200) + "." + UniqueSuffix();
}

void SplitName(const std::string& path, std::string& folder, std::string& name) {
    const size_t slash = path.find_last_of('/');
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps errno as it was while cleaning up after a failure.
struct SKeepErrno {
    int m_nErrno = errno;
    ~SKeepErrno() { errno = m_nErrno; }
};

}  // namespace

STempOutput::STempOutput(std::string finalName, bool bUnnamed) : m_strFinal(std::move(finalName)) {
    if ((m_nError = WhyNotReplaceable(m_strFinal)) != 0) {
        return;
    }
    struct stat info;
    if (lstat(m_strFinal.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        m_eKind = EKind::Through;
        m_strPath = m_strFinal;
        return;
    }
    std::string folder, name;
    SplitName(m_strFinal, folder, name);
    if ((bUnnamed && OpenUnnamed(folder)) || OpenNamed(folder, name)) {
        return;
    }
    m_nError = errno ? errno : EIO;
}

STempOutput::~STempOutput() {
    Discard();
}

bool STempOutput::OpenUnnamed(const std::string& folder) {
    const int fd =
        open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;  // not on this file system (or not at all): a named file is tried
    }
    // Writers reopen it through its link in /proc, which must be there.
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (access(path.c_str(), W_OK) != 0) {
        close(fd);
        return false;
    }
    m_nFd = fd;
    m_strPath = std::move(path);
    m_eKind = EKind::Unnamed;
    return true;
}

bool STempOutput::OpenNamed(const std::string& folder, const std::string& name) {
    // As mkstemp, but with the permissions any new file gets (0666 less the umask).
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = HiddenName(folder, name);
        const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            m_strPath = std::move(path);
            m_eKind = EKind::Named;
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool STempOutput::Commit() {
    switch (m_eKind) {
        case EKind::Through:
            m_eKind = EKind::None;
            return true;
        case EKind::Named:
            if (std::rename(m_strPath.c_str(), m_strFinal.c_str()) != 0) {
                SKeepErrno keep;
                Discard();
                return false;
            }
            m_eKind = EKind::None;
            return true;
        case EKind::Unnamed: {
            // The file gets a unique name of its own first: a link never replaces a name,
            // a rename does, in one step.
            std::string folder, name;
            SplitName(m_strFinal, folder, name);
            std::string hidden;
            int result = -1;
            for (int attempt = 0; attempt < 100 && result != 0; ++attempt) {
                hidden = HiddenName(folder, name);
                result = linkat(AT_FDCWD, m_strPath.c_str(), AT_FDCWD, hidden.c_str(),
                                AT_SYMLINK_FOLLOW);
                if (result != 0 && errno != EEXIST) {
                    break;
                }
            }
            if (result != 0) {
                SKeepErrno keep;
                Discard();
                return false;
            }
            if (std::rename(hidden.c_str(), m_strFinal.c_str()) != 0) {
                SKeepErrno keep;
                unlink(hidden.c_str());
                Discard();
                return false;
            }
            close(m_nFd);
            m_nFd = -1;
            m_eKind = EKind::None;
            return true;
        }
        case EKind::None:
            errno = m_nError ? m_nError : EBADF;
            return false;
    }
    return false;
}

void STempOutput::Discard() {
    if (m_eKind == EKind::Named) {
        unlink(m_strPath.c_str());
    }
    if (m_nFd >= 0) {
        close(m_nFd);  // an unnamed file goes with its last descriptor
        m_nFd = -1;
    }
    m_eKind = EKind::None;
}

std::string STempOutput::NameFinal(std::string text) const {
    if (m_strPath.empty() || m_strPath == m_strFinal) {
        return text;
    }
    for (size_t at = text.find(m_strPath); at != std::string::npos;
         at = text.find(m_strPath, at + m_strFinal.size())) {
        text.replace(at, m_strPath.size(), m_strFinal);
    }
    return text;
}

bool CommitTogether(std::initializer_list<STempOutput*> outputs, std::string& failedName) {
    if (outputs.size() == 0) {
        return true;
    }
    std::string folder, name;
    SplitName((*outputs.begin())->FinalName(), folder, name);
    // Another process committing the same pair waits here (where the file system has
    // such locks; elsewhere the pair is still committed in order).
    const int lockFd =
        open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockFd >= 0) {
        flock(lockFd, LOCK_EX);
    }
    bool bOk = true;
    bool bSomeCommitted = false;
    for (STempOutput* output : outputs) {
        if (!bOk) {
            output->Discard();
        } else if (output->Commit()) {
            bSomeCommitted = true;
        } else {
            SKeepErrno keep;
            failedName = output->FinalName();
            bOk = false;
            // What stands under this name belongs to the outputs now replaced.
            struct stat info;
            if (bSomeCommitted && lstat(failedName.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                unlink(failedName.c_str());
            }
        }
    }
    if (lockFd >= 0) {
        SKeepErrno keep;
        close(lockFd);  // releases the lock
    }
    return bOk;
}

int WhyNotReplaceable(const std::string& finalName) {
    struct stat info;
    if (stat(finalName.c_str(), &info) != 0) {
        return 0;  // nothing in the way
    }
    if (S_ISDIR(info.st_mode)) {
        return EISDIR;
    }
    return access(finalName.c_str(), W_OK) != 0 ? errno : 0;
}

int ExportFrameAtomically(bool bMxf, const std::string& name, const SPicture& frame,
                          EPngCompression compression, int jpegQuality) {
    STempOutput temp(name);
    if (temp.Error()) {
        errno = temp.Error();
        return 0;
    }
    // The final name picks the format; the private file takes the bytes.
    if (!ExportFrame(bMxf, name.c_str(), frame, compression, temp.Path().c_str(), jpegQuality)) {
        return 0;
    }
    return temp.Commit() ? 1 : 0;
}
