/*
 * Gives each video and stream an index file and decides when that file may be read, written or
 * dropped. The constructor takes the video's identity once (resolved path, stat fields, hash of
 * both ends); Load compares a kept header with it, and Store writes only while the stat fields
 * still match. Writing goes through SKeptFileWriter, whose Commit renames a finished temporary
 * file into place and then calls Trim to bring the folder under its limit. An empty
 * m_header.strPath is the common sign that nothing is kept: Load, Encode and Unchanged all give up
 * on it.
 */
#include "engine/index/SKeptIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

namespace {

constexpr const char* kSuffix = ".index";
// Every ending of what is kept in the folder, which the limit counts.
constexpr const char* kKeptSuffixes[] = {".index", ".stats"};
constexpr const char* kTempPrefix = ".writing-";
constexpr size_t kMaxPath = 4096;

int64_t Nanoseconds(const struct timespec& time) {
    return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

// The key of a file, its hash left out.
void KeyFromStatus(const struct stat& info, SKeptFileKey* key) {
    key->llSize = info.st_size;
    key->llModifiedNs = Nanoseconds(info.st_mtim);
    key->llChangedNs = Nanoseconds(info.st_ctim);
    key->llInode = static_cast<int64_t>(info.st_ino);
    key->llDevice = static_cast<int64_t>(info.st_dev);
}

// Opens a regular file for reading without waiting: a FIFO or a device in its place would
// block open() or read() for as long as nobody writes to it. -1 for anything else.
int OpenRegular(const std::string& file, int flags, struct stat* info) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
    if (fd < 0) {
        return -1;
    }
    // Checked on the descriptor and not on the path, so the status describes the very file that
    // was opened, even if the name is given to another one meanwhile.
    if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// pread may return less than asked, hence the loop. Reaching the end of the file early counts as
// failure, so a file that shrank after its size was taken is never passed on half filled.
bool ReadAt(int fd, int64_t at, size_t count, uint8_t* into) {
    for (size_t done = 0; done < count;) {
        const ssize_t got =
            pread(fd, into + done, count - done, static_cast<off_t>(at) + static_cast<off_t>(done));
        if (got <= 0) {
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool ReadWhole(const std::string& file, int64_t limit, std::string* bytes) {
    struct stat info {};
    const int fd = OpenRegular(file, O_NOFOLLOW, &info);
    if (fd < 0) {
        return false;
    }
    // The size is compared before the buffer is made, so an oversized file costs no memory. After
    // a failed read the buffer may already be resized; its content counts only when true is
    // returned.
    bool ok = info.st_size <= limit;
    if (ok) {
        bytes->resize(static_cast<size_t>(info.st_size));
        ok = ReadAt(fd, 0, bytes->size(), reinterpret_cast<uint8_t*>(bytes->data()));
    }
    close(fd);
    return ok;
}

bool WriteWhole(int fd, const char* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t put = write(fd, bytes + done, size - done);
        if (put <= 0) {
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

// Makes the folder (and a missing parent) readable by its owner only.
bool MakeFolder(const std::string& folder) {
    // Only one missing level above the folder is made: for ~/.cache/molvane that is ~/.cache,
    // while a missing home directory makes this fail.
    const std::string parent = std::filesystem::path(folder).parent_path().string();
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info {};
    // lstat does not follow links, so a symbolic link in the folder's place is refused, as is a
    // folder of another user. Permissions that are merely too wide are narrowed below: 0755 & 0077
    // leaves 0055, so chmod sets 0700.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
        return false;
    }
    return (info.st_mode & 0077) == 0 || chmod(folder.c_str(), 0700) == 0;
}

// The product wraps modulo 2^64 by design. Two names may share a hash, which is why Load also
// compares the path and stream stored in the file.
uint64_t NameHash(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char c : text) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}

}  // namespace

// Unset, empty and "0" leave keeping on; any other value, even "no", turns it off.
bool SKeptIndex::TurnedOffByEnvironment() {
    const char* off = std::getenv("MOLVANE_NO_INDEX_CACHE");
    return off != nullptr && *off != '\0' && std::strcmp(off, "0") != 0;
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

bool SKeptIndex::KeyOf(const std::string& path, SKeptFileKey* key) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    KeyFromStatus(info, key);
    return true;
}

bool SKeptIndex::KeyOfVideo(const std::string& path, SKeptFileKey* key) {
    struct stat info {};
    const int fd = OpenRegular(path, 0, &info);
    if (fd < 0) {
        return false;
    }
    // Read through this descriptor: the file hashed is the one the key describes.
    KeyFromStatus(info, key);
    // The two ranges never overlap. With 64 KiB hashed at each end, a file of 100000 bytes gives
    // head 65536 and tail 34464, read from offset 65536, so each byte is hashed once; at 65536
    // bytes or fewer the tail is 0.
    const int64_t head = std::min(key->llSize, kHashedBytes);
    const int64_t tail = std::min(key->llSize - head, kHashedBytes);
    std::vector<uint8_t> bytes(static_cast<size_t>(head + tail));
    const bool read =
        ReadAt(fd, 0, static_cast<size_t>(head), bytes.data()) &&
        ReadAt(fd, key->llSize - tail, static_cast<size_t>(tail), bytes.data() + head);
    close(fd);
    AVSHA* sha = av_sha_alloc();
    if (!read || sha == nullptr || bytes.size() > UINT_MAX) {
        av_free(sha);
        return false;
    }
    av_sha_init(sha, 256);
    av_sha_update(sha, bytes.data(), static_cast<unsigned>(bytes.size()));
    av_sha_final(sha, key->hash.data());
    av_free(sha);
    return true;
}

SKeptIndex::SKeptIndex(const std::string& url, int stream, bool keep) {
    m_header.nStream = stream;
    const std::string folder = Folder();
    if (!keep || TurnedOffByEnvironment() || folder.empty() || url.rfind("file:", 0) != 0) {
        return;
    }
    char resolved[PATH_MAX];
    // Resolving links lets a video opened through a link share the index of its target. The path
    // is stored in the header only after the key was read in full, so a non-empty path implies a
    // complete key.
    if (realpath(url.c_str() + 5, resolved) == nullptr || std::strlen(resolved) > kMaxPath ||
        !KeyOfVideo(resolved, &m_header.key)) {
        return;
    }
    m_header.strPath = resolved;
    char name[32];
    // The zero byte keeps path and stream apart, as no path can contain one: without it, path "a1"
    // with stream 2 and path "a" with stream 12 would both hash "a12".
    std::snprintf(name, sizeof(name), "%016llx",
                  static_cast<unsigned long long>(
                      NameHash(m_header.strPath + '\0' + std::to_string(stream))));
    m_strFile = folder + "/" + name + kSuffix;
}

bool SKeptIndex::Load(SPacketList* list, bool shownAsDecoded, bool* indexed) const {
    std::string bytes;
    SKeptHeader header;
    SPacketList kept;
    // No more is read than an index of this video can take.
    const int64_t most = std::min(kDefaultLimit, MostKeptIndexBytes(m_header.key.llSize));
    // The checks run from cheap to costly, each relying on the one before: bounded read, decoding,
    // identity, then whether the packets suit a video of this size. On false, the caller's list
    // and flag are untouched.
    if (m_header.strPath.empty() || !ReadKept(m_strFile, most, &bytes) ||
        !DecodeKeptIndex(bytes, &header, &kept) || header.nStream != m_header.nStream ||
        !(header.key == m_header.key) || header.strPath != m_header.strPath ||
        !KeptPacketsMakeSense(kept, m_header.key.llSize, shownAsDecoded)) {
        return false;
    }
    *list = std::move(kept);
    *indexed = header.bIndexed;
    return true;
}

// Setting the modification time is what records the use, since Trim orders by it. A failure to set
// it is ignored: the bytes are already read.
bool SKeptIndex::ReadKept(const std::string& file, int64_t limit, std::string* bytes) {
    if (!ReadWhole(file, limit, bytes)) {
        return false;
    }
    // Used now: the last to be dropped.
    utimensat(AT_FDCWD, file.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
    return true;
}

// Swaps the ending: "0f.index" becomes "0f.stats". An ending absent from kKeptSuffixes would not
// be counted or dropped by Trim.
std::string SKeptIndex::Beside(const char* suffix) const {
    if (m_strFile.empty()) {
        return {};
    }
    return m_strFile.substr(0, m_strFile.size() - std::strlen(kSuffix)) + suffix;
}

bool SKeptIndex::Unchanged() const {
    SKeptFileKey now;
    if (m_header.strPath.empty() || !KeyOf(m_header.strPath, &now)) {
        return false;
    }
    // KeyOf leaves the hash out, so the old one is copied in and the comparison rests on the stat
    // fields alone, without reading the video again.
    now.hash = m_header.key.hash;
    return now == m_header.key;
}

SKeptFileWriter::SKeptFileWriter(std::string file) : m_strFile(std::move(file)) {
    const std::string folder = std::filesystem::path(m_strFile).parent_path().string();
    if (m_strFile.empty() || !MakeFolder(folder)) {
        return;
    }
    m_strTemp = folder + "/" + kTempPrefix + "XXXXXX";
    // mkstemp replaces the X's inside m_strTemp, which then holds the real name for rename and
    // unlink. Being in the target's own folder keeps the rename within one file system. On failure
    // the descriptor is -1 and later calls do nothing.
    m_nFd = mkstemp(m_strTemp.data());  // 0600
}

SKeptFileWriter::~SKeptFileWriter() {
    Drop();
}

void SKeptFileWriter::Drop() {
    if (m_nFd >= 0) {
        close(m_nFd);
        unlink(m_strTemp.c_str());
        m_nFd = -1;
    }
}

// After a failed write the descriptor is -1, so further writes are ignored and Commit returns
// false; a caller may check only at the end.
void SKeptFileWriter::Write(const void* data, size_t size) {
    if (m_nFd >= 0 && !WriteWhole(m_nFd, static_cast<const char*>(data), size)) {
        Drop();
    }
}

bool SKeptFileWriter::Commit() {
    if (m_nFd < 0) {
        return false;
    }
    // Whatever else stands under the file's name (a folder, a FIFO) is ours to replace:
    // rename would fail on a folder, and nothing would ever be kept there.
    struct stat info {};
    std::error_code error;
    // With lstat, a link to a folder is not taken for a folder: rename replaces the link itself
    // and the folder it points to keeps its content.
    if (lstat(m_strFile.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::filesystem::remove_all(m_strFile, error);
    }
    // The descriptor is given up before closing, so the destructor cannot close a reused number.
    // close is checked because it can report a late write error, and then the old file must stay.
    const int fd = std::exchange(m_nFd, -1);
    if (close(fd) != 0 || rename(m_strTemp.c_str(), m_strFile.c_str()) != 0) {
        unlink(m_strTemp.c_str());
        return false;
    }
    SKeptIndex::Trim(std::filesystem::path(m_strFile).parent_path().string(),
                     SKeptIndex::kDefaultLimit);
    return true;
}

std::string SKeptIndex::Encode(const SPacketList& list) const {
    // Larger than the folder may hold: not encoded at all.
    if (m_header.strPath.empty() || list.packets.empty() ||
        list.packets.size() > static_cast<size_t>(kDefaultLimit / kKeptRecordBytes)) {
        return {};
    }
    return EncodeKeptIndex(m_header, list);
}

void SKeptIndex::Store(std::string bytes, bool indexed) const {
    // Any write to the video since the hash was taken changes its change time.
    if (bytes.empty() || static_cast<int64_t>(bytes.size()) > kDefaultLimit || !Unchanged()) {
        return;
    }
    // Encoding happens before it is known whether an index can be made, so the flag is changed in
    // the encoded bytes, which this function owns as a copy.
    if (!indexed) {
        MarkUnindexed(&bytes);
    }
    SKeptFileWriter writer(m_strFile);
    writer.Write(bytes.data(), bytes.size());
    writer.Commit();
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
        // A temporary name starts with a dot and has no other, so its extension is empty and it is
        // passed over here: unfinished files neither count towards the total nor get dropped for
        // space.
        const std::string ending = item.path().extension().string();
        if (std::none_of(std::begin(kKeptSuffixes), std::end(kKeptSuffixes),
                         [&](const char* suffix) { return ending == suffix; })) {
            continue;
        }
        entries.push_back({item.path(), Nanoseconds(info.st_mtim), info.st_size});
        total += info.st_size;
    }
    std::sort(entries.begin(), entries.end(),
              [](const SEntry& a, const SEntry& b) { return a.llUsedNs < b.llUsedNs; });
    // Oldest use first. With a limit of 100 and files of 50, 40 and 30, the total of 120 falls to
    // 70 after the first and the loop ends. A file that cannot be removed stays in the total, so
    // the next one is tried.
    for (const SEntry& entry : entries) {
        if (total <= limit) {
            break;
        }
        if (unlink(entry.path.c_str()) == 0) {
            total -= entry.llSize;
        }
    }
}
