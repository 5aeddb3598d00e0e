// Files that point at other files: a playlist and a list of files named like videos,
// names that look like addresses or protocols, and a name with a number pattern. Beside
// them the files they point at, watched so that a test can tell whether anything opened
// them.
#pragma once

#include <string>
#include <vector>

struct SReferringCase {
    const char* m_pszWhat;
    std::string m_strName;     // to open, relative to the folder (as typed in it)
    bool m_bOpens;             // a local file of that very name holds a picture
    const char* m_pszMessage;  // what the error says when it does not open
};

inline const char* const kRefersText = " refers to other files; Molvane opens single video files";

// A fresh folder with the files of every case and the files they point at; *cases gets
// the cases.
std::string MakeReferringFolder(std::vector<SReferringCase>* cases);
// The files in the folder that nothing may open.
std::vector<std::string> ReferredFiles(const std::string& folder);

// Watches files for being opened (inotify), from construction on.
class SOpenWatch {
public:
    explicit SOpenWatch(const std::vector<std::string>& paths);
    ~SOpenWatch();
    SOpenWatch(const SOpenWatch&) = delete;
    SOpenWatch& operator=(const SOpenWatch&) = delete;
    bool Ok() const { return m_nFd >= 0 && m_paths.size() == m_watches.size(); }
    // The watched files opened since the watch began, in order, repeated per opening.
    std::vector<std::string> Opened();

private:
    int m_nFd = -1;
    std::vector<std::string> m_paths;
    std::vector<int> m_watches;
};
