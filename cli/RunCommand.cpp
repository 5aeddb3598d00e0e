/*
 * Starts a program with posix_spawnp, collects its two output streams through pipes until both
 * end, and then waits for its exit status. OnPath searches the PATH folders itself, without
 * starting anything. ThisProgram reads the link /proc/self/exe and so depends on Linux's /proc.
 */
#include "cli/RunCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

extern char** environ;

namespace {

// Closes what is still open when it goes out of scope, so each return of RunCommand gives its
// descriptors back. -1 marks an end that is not open.
struct SPipe {
    int m_fd[2] = {-1, -1};
    ~SPipe() {
        for (const int fd : m_fd) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    void CloseEnd(int end) {
        close(m_fd[end]);
        // Without this the destructor would close the same number again, which by then may belong
        // to another file.
        m_fd[end] = -1;
    }
};

}  // namespace

SCommandResult RunCommand(const std::vector<std::string>& argv) {
    SCommandResult result;
    if (argv.empty()) {
        result.m_strErr = "no program";
        return result;
    }
    SPipe out, err;
    // O_CLOEXEC keeps the pipe ends themselves out of the new program. The copies dup2 makes do
    // not carry the flag, so they remain as its output streams.
    if (pipe2(out.m_fd, O_CLOEXEC) != 0 || pipe2(err.m_fd, O_CLOEXEC) != 0) {
        result.m_strErr = std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.m_fd[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.m_fd[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& word : argv) {
        // The pointers lead into argv's strings, which must stay unchanged until the spawn call
        // has returned.
        args.push_back(const_cast<char*>(word.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends: while one is open, read never reports the end of the
    // stream and the loop below would not finish.
    out.CloseEnd(1);
    err.CloseEnd(1);
    // posix_spawnp returns the error number instead of setting errno.
    if (spawned != 0) {
        result.m_strErr = argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    // Both pipes at once, so that a program filling one never waits on the other.
    pollfd fds[2] = {{out.m_fd[0], POLLIN, 0}, {err.m_fd[0], POLLIN, 0}};
    std::string* texts[2] = {&result.m_strOut, &result.m_strErr};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll skips negative descriptors, so a finished stream drops out while the other
                // is still read.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // A signal can interrupt the wait; calling again collects the child and its status.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit status and gives -1.
    result.m_nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path || name.empty() || name.find('/') != std::string::npos) {
        return false;
    }
    const std::string folders(path);
    size_t start = 0;
    while (start <= folders.size()) {
        // Without a further colon the end is the length of the string, and start then passes it
        // and ends the loop. An empty entry, as in "/bin::/usr/bin", stands for the current
        // folder.
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        if (access((folder + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::string ThisProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}
