#include "engine/index/SKeptIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

extern "C" {
#include <libavutil/crc.h>
}

namespace {

std::atomic<bool> g_bKeptIndexEnabled{true};

constexpr char kMagic[8] = {'M', 'O', 'L', 'V', 'I', 'D', 'X', '\n'};
// 2: FFV1 key frames told by their own header (before, every FFV1 frame counted as one).
constexpr uint32_t kVersion = 2;
constexpr const char* kSuffix = ".index";
constexpr const char* kTempPrefix = ".writing-";
constexpr size_t kRecordBytes = 3 * 8 + 1;
constexpr size_t kMaxPath = 4096;
// Times and positions beyond this are refused: no file holds them, and arithmetic on
// them could overflow.
constexpr int64_t kMaxValue = int64_t{1} << 62;

enum : uint32_t { kPacked = 1, kAnyDiscard = 2 };
enum : uint8_t { kKey = 1, kBidirectional = 2, kDropped = 4 };

uint32_t Checksum(const std::string& bytes) {
    return av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), 0,
                  reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

template <typename T>
void Put(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// Reads fields from a kept index; every read past the end fails.
class SReader {
public:
    SReader(const std::string& bytes, size_t end) : m_bytes(bytes), m_nEnd(end) {}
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

bool PlausibleTime(int64_t value) {
    return value == INT64_MIN || (value > -kMaxValue && value < kMaxValue);
}

bool ReadWhole(const std::string& file, int64_t limit, std::string* bytes) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= limit;
    if (ok) {
        bytes->resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (ok && done < bytes->size()) {
            const ssize_t got = read(fd, bytes->data() + done, bytes->size() - done);
            ok = got > 0;
            done += ok ? static_cast<size_t>(got) : 0;
        }
    }
    close(fd);
    return ok;
}

bool WriteWhole(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) {
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

// Makes the folder (and a missing parent) readable by its owner only.
bool MakeFolder(const std::string& folder) {
    const std::string parent = std::filesystem::path(folder).parent_path().string();
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
        return false;
    }
    return (info.st_mode & 0077) == 0 || chmod(folder.c_str(), 0700) == 0;
}

uint64_t NameHash(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char c : text) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}

}  // namespace

void SKeptIndex::SetEnabled(bool enabled) {
    g_bKeptIndexEnabled = enabled;
}

bool SKeptIndex::Enabled() {
    const char* off = std::getenv("MOLVANE_NO_INDEX_CACHE");
    const bool envOff = off != nullptr && *off != '\0' && std::strcmp(off, "0") != 0;
    return g_bKeptIndexEnabled && !envOff;
}

std::string SKeptIndex::Folder() {
    // Relative values are ignored, as the XDG base directories ask.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') {
        return std::string(cache) + "/molvane";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.cache/molvane";
    }
    return "";
}

bool SKeptIndex::KeyOf(const std::string& path, SFileKey* key) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    key->llSize = info.st_size;
    key->llModifiedNs = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    key->llInode = static_cast<int64_t>(info.st_ino);
    key->llDevice = static_cast<int64_t>(info.st_dev);
    return true;
}

SKeptIndex::SKeptIndex(const std::string& url, int stream) : m_nStream(stream) {
    const std::string folder = Folder();
    if (!Enabled() || folder.empty() || url.rfind("file:", 0) != 0) {
        return;
    }
    char resolved[PATH_MAX];
    if (realpath(url.c_str() + 5, resolved) == nullptr || std::strlen(resolved) > kMaxPath ||
        !KeyOf(resolved, &m_key)) {
        return;
    }
    m_strPath = resolved;
    char name[32];
    std::snprintf(
        name, sizeof(name), "%016llx",
        static_cast<unsigned long long>(NameHash(m_strPath + '\0' + std::to_string(stream))));
    m_strFile = folder + "/" + name + kSuffix;
}

bool SKeptIndex::Load(SPacketList* list) const {
    std::string bytes;
    if (m_strPath.empty() || !ReadWhole(m_strFile, kDefaultLimit, &bytes) ||
        bytes.size() < sizeof(kMagic) + 4) {
        return false;
    }
    const size_t body = bytes.size() - 4;
    uint32_t stored = 0;
    std::memcpy(&stored, bytes.data() + body, 4);
    if (std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0 ||
        stored != Checksum(bytes.substr(0, body))) {
        return false;
    }
    SReader in(bytes, body);
    std::string magic, path;
    uint32_t version = 0, flags = 0;
    uint64_t pathLength = 0, count = 0;
    int32_t stream = -1;
    SFileKey key;
    if (!in.GetText(sizeof(kMagic), &magic) || !in.Get(&version) || version != kVersion ||
        !in.Get(&flags) || (flags & ~uint32_t{kPacked | kAnyDiscard}) != 0 || !in.Get(&stream) ||
        stream != m_nStream || !in.Get(&key.llSize) || !in.Get(&key.llModifiedNs) ||
        !in.Get(&key.llInode) || !in.Get(&key.llDevice) || !(key == m_key) ||
        !in.Get(&pathLength) || pathLength != m_strPath.size() || !in.GetText(pathLength, &path) ||
        path != m_strPath || !in.Get(&count) || count == 0 || count > in.Left() / kRecordBytes ||
        in.Left() != count * kRecordBytes) {
        return false;
    }
    SPacketList kept;
    kept.bPacked = (flags & kPacked) != 0;
    kept.bAnyDiscard = (flags & kAnyDiscard) != 0;
    kept.packets.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        SPacketRecord p{};
        uint8_t bits = 0;
        in.Get(&p.llPts);
        in.Get(&p.llDts);
        in.Get(&p.llPos);
        in.Get(&bits);
        if ((bits & ~(kKey | kBidirectional | kDropped)) != 0 || !PlausibleTime(p.llPts) ||
            !PlausibleTime(p.llDts) || p.llPos < -1 || p.llPos >= m_key.llSize) {
            return false;
        }
        p.bKey = (bits & kKey) != 0;
        p.bBidirectional = (bits & kBidirectional) != 0;
        p.bDropped = (bits & kDropped) != 0;
        kept.packets.push_back(p);
    }
    *list = std::move(kept);
    // Used now: the last to be dropped.
    utimensat(AT_FDCWD, m_strFile.c_str(), nullptr, 0);
    return true;
}

void SKeptIndex::Store(const SPacketList& list) const {
    SFileKey now;
    if (m_strPath.empty() || list.packets.empty() || !KeyOf(m_strPath, &now) || !(now == m_key)) {
        return;
    }
    std::string bytes(kMagic, sizeof(kMagic));
    Put(bytes, kVersion);
    Put(bytes, static_cast<uint32_t>((list.bPacked ? kPacked : 0u) |
                                     (list.bAnyDiscard ? kAnyDiscard : 0u)));
    Put(bytes, int32_t{m_nStream});
    for (const int64_t v : {m_key.llSize, m_key.llModifiedNs, m_key.llInode, m_key.llDevice}) {
        Put(bytes, v);
    }
    Put(bytes, uint64_t{m_strPath.size()});
    bytes += m_strPath;
    Put(bytes, uint64_t{list.packets.size()});
    for (const SPacketRecord& p : list.packets) {
        Put(bytes, p.llPts);
        Put(bytes, p.llDts);
        Put(bytes, p.llPos);
        Put(bytes,
            static_cast<uint8_t>((p.bKey ? kKey : 0) | (p.bBidirectional ? kBidirectional : 0) |
                                 (p.bDropped ? kDropped : 0)));
    }
    Put(bytes, Checksum(bytes));
    if (static_cast<int64_t>(bytes.size()) > kDefaultLimit) {
        return;
    }
    const std::string folder = std::filesystem::path(m_strFile).parent_path().string();
    if (!MakeFolder(folder)) {
        return;
    }
    // Written whole under another name, then renamed: a reader sees the old index or the
    // new one, never part of one.
    std::string temp = folder + "/" + kTempPrefix + "XXXXXX";
    const int fd = mkstemp(temp.data());  // 0600
    if (fd < 0) {
        return;
    }
    const bool written = WriteWhole(fd, bytes);
    if (close(fd) != 0 || !written || rename(temp.c_str(), m_strFile.c_str()) != 0) {
        unlink(temp.c_str());
        return;
    }
    Trim(folder, kDefaultLimit);
}

void SKeptIndex::Trim(const std::string& folder, int64_t limit) {
    struct SEntry {
        std::filesystem::path path;
        int64_t llUsedNs;
        int64_t llSize;
    };
    std::vector<SEntry> entries;
    int64_t total = 0;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        struct stat info {};
        if (lstat(item.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        // Left by a writer that died: gone after an hour, when no writer can still own it.
        if (item.path().filename().string().rfind(kTempPrefix, 0) == 0 &&
            info.st_mtim.tv_sec + 3600 < time(nullptr)) {
            unlink(item.path().c_str());
        }
        if (item.path().extension() != kSuffix) {
            continue;
        }
        entries.push_back({item.path(),
                           int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec,
                           info.st_size});
        total += info.st_size;
    }
    std::sort(entries.begin(), entries.end(),
              [](const SEntry& a, const SEntry& b) { return a.llUsedNs < b.llUsedNs; });
    for (const SEntry& entry : entries) {
        if (total <= limit) {
            break;
        }
        if (unlink(entry.path.c_str()) == 0) {
            total -= entry.llSize;
        }
    }
}
