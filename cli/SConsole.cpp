/*
 * Keeps two streams tidy on one terminal. Under one mutex, a message first erases a shown progress
 * line, then writes its text and flushes, so the erase and the text reach the terminal in that
 * order.
 */
#include "cli/SConsole.h"

#include <unistd.h>

#include <cstdio>

SConsole::SConsole() : m_bProgress(isatty(STDERR_FILENO) == 1) {}

// The caller must hold m_mutex; locking it again here would deadlock.
void SConsole::ClearLocked() {
    if (m_bLineShown) {
        std::fputs("\r\033[K", stderr);
        m_bLineShown = false;
    }
}

void SConsole::Info(const std::string& strText) {
    std::lock_guard lock(m_mutex);
    ClearLocked();
    std::fflush(stderr);
    std::fputs(strText.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void SConsole::Error(const std::string& strText) {
    std::lock_guard lock(m_mutex);
    ClearLocked();
    std::fflush(stdout);
    std::fputs(strText.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void SConsole::Progress(const std::string& strLine) {
    // Read without the lock, since only the constructor sets it.
    if (!m_bProgress) {
        return;
    }
    std::lock_guard lock(m_mutex);
    std::fputs("\r\033[K", stderr);
    std::fputs(strLine.c_str(), stderr);
    std::fflush(stderr);
    m_bLineShown = true;
}

void SConsole::ClearProgress() {
    std::lock_guard lock(m_mutex);
    ClearLocked();
    std::fflush(stderr);
}
