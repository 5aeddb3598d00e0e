// Outputs of a conversion run that could not be written: how many, and the first one
// with the system's reason. Filled from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class SWriteFailures {
public:
    // detail names the file and the reason, e.g. "/v/clip.avi_0003.png: Is a directory".
    // order: where the output stands in the run (outputs written on several threads fail
    // in any order); the first named is the earliest in the run, not the earliest to fail.
    // -1: none, for outputs written one after another.
    void Add(const std::string& detail, int64_t order = -1);
    int Count() const;
    // The text for the user, empty when nothing failed.
    std::string Summary() const;

private:
    mutable std::mutex m_mutex;
    int m_nFailed = 0;
    std::string m_strFirst;
    int64_t m_llFirstOrder = -1;
};
