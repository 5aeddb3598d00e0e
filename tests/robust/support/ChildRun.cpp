/*
 * Starts a program in a forked child, collects what it writes to stdout and stderr through two
 * pipes, and reports how it ended. The parent reads both pipes in one poll loop, so neither can
 * fill up and block the child while the other is drained. The loop ends when both pipes reach end
 * of file or the deadline passes, and only then is the child reaped and its exit status or signal
 * decoded.
 */
#include "tests/robust/support/ChildRun.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

std::string SChildResult::Describe() const {
    // The timeout is tested first because the SIGKILL that enforces it also sets m_nSignal.
    std::string text = m_bTimedOut      ? "timed out"
                       : m_nSignal != 0 ? "killed by signal " + std::to_string(m_nSignal)
                                        : "exit " + std::to_string(m_nStatus);
    return text + "\n--- stdout\n" + m_strOut + "--- stderr\n" + m_strErr;
}

SChildResult RunChild(const std::vector<std::string>& argv, const SChildOptions& options) {
    SChildResult result;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the pipe ends out of the new program; the copies dup2 makes on 1 and 2
    // lack the flag and stay open.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        return result;
    }
    std::vector<char*> cargv;
    for (const auto& arg : argv) {
        cargv.push_back(const_cast<char*>(arg.c_str()));
    }
    cargv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // A group of its own lets kill(-pid) reach the child's own children too.
        setpgid(0, 0);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        // A failed setup step leaves through _exit with its own code (126 here, 125 for
        // privileges, 127 for exec), which the caller sees as m_nStatus.
        if (!options.m_strCwd.empty() && chdir(options.m_strCwd.c_str()) != 0) {
            _exit(126);
        }
        if (options.m_llFileSizeLimit > 0) {
            // Ignored, the signal turns into a write that fails with EFBIG.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(options.m_llFileSizeLimit),
                               static_cast<rlim_t>(options.m_llFileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The user goes last: once setuid has dropped root, the groups could no longer be changed.
        if (options.m_bUnprivileged && geteuid() == 0) {
            // Root ignores permission bits: run as nobody so that they count.
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(125);
            }
        }
        // There is no PATH search, and a relative program path is resolved after the chdir above.
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    // While the parent held a write end, read would never report end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.m_nSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.m_strOut, &result.m_strErr};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            result.m_bTimedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        // An interrupted poll is retried with the time left computed afresh.
        if (poll(fds, 2, static_cast<int>(left)) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips a negative descriptor and clears its revents, so the other pipe
                // carries on alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        result.m_nStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.m_nSignal = WTERMSIG(status);
    }
    return result;
}
