/*
 * Builds a one-node cluster in a fresh folder and takes it down again. Start writes the key and
 * slurm.conf before it launches a daemon, because the daemons read them, and it waits for munge's
 * socket before it launches the two Slurm daemons. StartDaemon gives a process id that goes into
 * m_pids in launch order, and Stop walks that list backwards. When Start fails, the daemons
 * already launched stay in m_pids until Stop or the destructor ends them.
 */
#include "tests/cli/SlurmCluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/common/TestClips.h"

namespace fs = std::filesystem;

namespace {

// A port of 127.0.0.1 that nothing listens on now.
int FreePort() {
    // The address keeps port 0, so bind lets the kernel pick a free port and getsockname reads
    // back which one. The result is -1 if a step fails.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

std::string ShortHostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    std::string host(name);
    // Without a dot, find gives npos and substr keeps the whole name; "node7.lan" becomes "node7".
    return host.substr(0, host.find('.'));
}

// Starts a daemon in the foreground, its output thrown away; it is ended with this process
// whatever way this process ends (a failed test, a time-out).
int StartDaemon(const std::vector<std::string>& argv) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    // The parent leaves here, also with -1 when fork failed; Stop skips such an entry.
    if (pid != 0) {
        return pid;
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, its death signal would never come, so a changed
    // parent id ends the child here.
    if (getppid() != parent) {
        _exit(126);
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only if execvp failed. _exit skips the exit handlers and the buffered output that
    // fork copied from the parent.
    _exit(127);
}

bool ExitedWithin(int pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child still runs. A match also reaps it, so
        // after true the id must not be waited for or signalled again.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

std::string SSlurmCluster::Unavailable() {
    if (geteuid() != 0) {
        return "a one-node Slurm cluster runs its jobs as root here: run the tests as root";
    }
    for (const char* program : {"munged", "slurmctld", "slurmd", "sbatch", "scontrol", "sinfo"}) {
        std::string where;
        // "command -v" is built into the shell, hence the sh; the first program not found is the
        // one reported.
        if (RunProgram({"sh", "-c", std::string("command -v ") + program}, &where) != 0) {
            return std::string(program) +
                   " is not installed (Debian packages slurm-wlm and munge: bash scripts/deps.sh)";
        }
    }
    return {};
}

bool SSlurmCluster::Start(std::string& why) {
    m_strFolder = MakeTempDir("slurm");
    const std::string& d = m_strFolder;
    for (const char* sub : {"state", "spool", "log"}) {
        fs::create_directory(d + "/" + sub);
    }
    {
        // munge wants a key of its own, readable by its owner only.
        std::random_device random;
        std::ofstream key(d + "/munge.key", std::ios::binary);
        for (int i = 0; i < 1024; ++i) {
            key.put(static_cast<char>(random()));
        }
    }
    fs::permissions(d + "/munge.key", fs::perms::owner_read | fs::perms::owner_write);
    const int controller = FreePort();
    const int node = FreePort();
    const std::string host = ShortHostName();
    std::ofstream conf(d + "/slurm.conf");
    conf << "ClusterName=molvanetest\n"
         << "SlurmctldHost=" << host << "(127.0.0.1)\n"
         << "SlurmctldPort=" << controller << "\nSlurmdPort=" << node << "\n"
         << "AuthType=auth/munge\nCredType=cred/munge\n"
         << "AuthInfo=socket=" << d << "/munge.socket\n"
         << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
         << "SlurmUser=root\nSlurmdUser=root\n"
         << "StateSaveLocation=" << d << "/state\nSlurmdSpoolDir=" << d << "/spool\n"
         << "SlurmctldPidFile=" << d << "/slurmctld.pid\nSlurmdPidFile=" << d << "/slurmd.pid\n"
         << "SlurmctldLogFile=" << d << "/log/slurmctld.log\n"
         << "SlurmdLogFile=" << d << "/log/slurmd.log\n"
         << "AccountingStorageType=accounting_storage/none\nJobCompType=jobcomp/none\n"
         << "SchedulerType=sched/backfill\nSelectType=select/cons_tres\n"
         << "SelectTypeParameters=CR_Core\nReturnToService=2\nMpiDefault=none\n"
         << "NodeName=" << host
         << " NodeAddr=127.0.0.1 CPUs=" << std::max(1u, std::thread::hardware_concurrency())
         << " State=UNKNOWN\n"
         << "PartitionName=test Nodes=" << host << " Default=YES MaxTime=INFINITE State=UP\n";
    // Flushes the text to disk before a daemon or client reads it.
    conf.close();
    setenv("SLURM_CONF", (d + "/slurm.conf").c_str(), 1);
    // In the foreground, as children of this process: ended by their process ids.
    m_pids.push_back(
        StartDaemon({"munged", "--foreground", "--force", "--key-file=" + d + "/munge.key",
                     "--socket=" + d + "/munge.socket", "--pid-file=" + d + "/munged.pid",
                     "--log-file=" + d + "/log/munged.log", "--seed-file=" + d + "/munged.seed"}));
    // One deadline serves both waits: if the socket takes 10 s to appear, 50 s are left for the
    // node to become idle.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(d + "/munge.socket") && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m_pids.push_back(StartDaemon({"slurmctld", "-D", "-f", d + "/slurm.conf"}));
    m_pids.push_back(StartDaemon({"slurmd", "-D", "-f", d + "/slurm.conf"}));
    // The node takes jobs once the controller has heard from it.
    std::string state;
    while (std::chrono::steady_clock::now() < until) {
        state.clear();
        RunProgram({"sinfo", "--noheader", "--format=%t"}, &state);
        // The whole output must match: sinfo marks a node that does not respond with a star, and
        // "idle*" is not ready.
        if (state == "idle\n") {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    why = "the node did not become idle within 60 s (sinfo: " + state + ")\n" + Logs();
    return false;
}

void SSlurmCluster::Stop() {
    // The node first, the controller, then munge, whose socket the others use.
    for (auto it = m_pids.rbegin(); it != m_pids.rend(); ++it) {
        // A failed fork left -1 here, and kill with -1 would signal every process this one may
        // signal.
        if (*it <= 0) {
            continue;
        }
        kill(*it, SIGTERM);
        if (!ExitedWithin(*it, std::chrono::seconds(30))) {
            kill(*it, SIGKILL);
            // ExitedWithin did not reap this one, so it is collected here, without a time limit as
            // SIGKILL cannot be ignored.
            waitpid(*it, nullptr, 0);
        }
    }
    // Makes a second Stop, such as the destructor's, do nothing.
    m_pids.clear();
}

std::string SSlurmCluster::Logs() const {
    std::string logs;
    for (const char* name : {"slurmctld.log", "slurmd.log", "munged.log"}) {
        std::ifstream in(m_strFolder + "/log/" + name);
        std::stringstream text;
        // A log that does not exist yet adds no text, but its heading still appears.
        text << in.rdbuf();
        logs += std::string("--- ") + name + "\n" + text.str();
    }
    return logs;
}
