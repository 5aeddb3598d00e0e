// Where molvane-cli writes: messages to standard output, failures to standard error, and
// a progress line on standard error that appears only when it is a terminal. Safe to
// call from any thread; a message never lands in the middle of the progress line.
#pragma once

#include <mutex>
#include <string>

class SConsole {
public:
    SConsole();

    void Info(const std::string& strText);
    void Error(const std::string& strText);

    bool HasProgress() const { return m_bProgress; }
    // Replaces the progress line (ignored when standard error is not a terminal).
    void Progress(const std::string& strLine);
    // Removes the progress line.
    void ClearProgress();

private:
    void ClearLocked();

    std::mutex m_mutex;
    bool m_bProgress;
    bool m_bLineShown = false;
};
