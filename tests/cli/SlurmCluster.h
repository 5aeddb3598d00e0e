// A private one-node Slurm cluster for a test: munged with its own key and socket, slurmctld
// and slurmd on free ports of 127.0.0.1 with a slurm.conf of their own, all in a temporary
// folder. The clients (sbatch, scontrol) find it through SLURM_CONF, which Start sets for
// this process and the programs it starts. Stop ends what Start started, by process id.
#pragma once

#include <string>
#include <vector>

class SSlurmCluster {
public:
    SSlurmCluster() = default;
    ~SSlurmCluster() { Stop(); }
    SSlurmCluster(const SSlurmCluster&) = delete;
    SSlurmCluster& operator=(const SSlurmCluster&) = delete;

    // Why Slurm cannot run here at all (not root, the programs missing), or empty.
    static std::string Unavailable();
    // Starts the daemons and waits until the node takes jobs; false with why.
    bool Start(std::string& why);
    void Stop();
    // The folder of its configuration, state and logs.
    const std::string& Folder() const { return m_strFolder; }
    // The daemons' logs, for a failure message.
    std::string Logs() const;

private:
    std::string m_strFolder;
    std::vector<int> m_pids;  // munged, slurmctld, slurmd
};
