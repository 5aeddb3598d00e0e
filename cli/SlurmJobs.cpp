/*
 * Follows submitted Slurm jobs by running scontrol, with a pause of a second between rounds, and
 * parsing its text. WaitForJobs goes over the videos that are not done, has ReadJob refresh the
 * states stored in each SSubmitted, and decides from them whether the video has ended and how.
 * ReadJob cuts the answer into records and Field takes single values out of them. States seen
 * earlier stay in SSubmitted, which matters because Slurm forgets finished jobs after a while.
 */
#include "cli/SlurmJobs.h"

#include <cctype>
#include <chrono>
#include <thread>

#include "cli/RunCommand.h"

namespace {

constexpr std::chrono::seconds kPoll(1);
// Only a safety net: a cluster whose controller does not answer for this long is given up.
constexpr int kUnansweredPolls = 600;

// The text of key's value on one line of "scontrol show job -o": up to the next " Name=".
std::string Field(const std::string& line, const std::string& key) {
    const std::string named = key + "=";
    // The space before the key keeps it from matching the end of a longer name, as ExitCode would
    // in DerivedExitCode. Only the first field of the line has no space before it.
    size_t at = line.rfind(named, 0) == 0 ? 0 : line.find(" " + named);
    if (at == std::string::npos) {
        return {};
    }
    at = line.find('=', at) + 1;
    for (size_t space = line.find(' ', at); space != std::string::npos;
         space = line.find(' ', space + 1)) {
        // A value may hold spaces itself, so a space ends it only when a name and '=' follow. In
        // "StdOut=/a b/c.log Power=" the scan after the first space stops at '.', and the value
        // goes on to the space before Power.
        size_t name = space + 1;
        while (name < line.size() &&
               (std::isalnum(static_cast<unsigned char>(line[name])) || line[name] == '/' ||
                line[name] == ':' || line[name] == '_')) {
            ++name;
        }
        if (name > space + 1 && name < line.size() && line[name] == '=') {
            return line.substr(at, space - at);
        }
    }
    return line.substr(at);
}

// Whether a job in this state has ended for good (Slurm's final states).
bool Ended(const std::string& state) {
    for (const char* final : {"COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL",
                              "OUT_OF_MEMORY", "PREEMPTED", "BOOT_FAIL", "DEADLINE"}) {
        if (state == final) {
            return true;
        }
    }
    return false;
}

// Reads the states of job id (every task of an array); false when scontrol did not answer.
bool ReadJob(const std::string& id, std::map<int, SJobState>* tasks, SJobState* job, bool* gone) {
    const SCommandResult read = RunCommand({"scontrol", "show", "job", "-o", id});
    *gone = read.m_nStatus != 0 && read.m_strErr.find("Invalid job id") != std::string::npos;
    // An id Slurm has already forgotten is an answer too: it returns true with gone set, and the
    // stored states stay as they were.
    if (read.m_nStatus != 0) {
        return *gone;
    }
    // One record a job, on one line but where a path in it holds a line feed: each record
    // starts with "JobId=".
    const std::string& text = read.m_strOut;
    // Output that does not begin with a record skips the loop and changes no state.
    size_t start = text.rfind("JobId=", 0) == 0 ? 0 : text.size();
    while (start < text.size()) {
        size_t end = text.find("\nJobId=", start);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(start, end - start);
        // Steps over the line feed to the next "JobId="; after the last record it lies past the
        // end and the loop stops.
        start = end + 1;
        const SJobState state{Field(line, "JobState"), Field(line, "ExitCode"),
                              Field(line, "StdOut"), Field(line, "Reason")};
        const std::string task = Field(line, "ArrayTaskId");
        // Tasks still waiting can share one record whose ArrayTaskId is a range such as 0-7; it is
        // passed over, so they have no entry yet.
        if (tasks && !task.empty() && task.find_first_not_of("0123456789") == std::string::npos) {
            (*tasks)[std::atoi(task.c_str())] = state;
        } else if (job && task.empty()) {
            *job = state;
        }
    }
    return true;
}

}  // namespace

// Empty when the answer does not begin with a digit, which RunSubmit treats as a refusal.
std::string JobId(const std::string& answer) {
    size_t end = 0;
    while (end < answer.size() && std::isdigit(static_cast<unsigned char>(answer[end]))) {
        ++end;
    }
    return answer.substr(0, end);
}

int WaitForJobs(std::vector<SSubmitted>& jobs, SConsole& console) {
    int status = 0;
    int unanswered = 0;
    for (;;) {
        bool waiting = false;
        bool answered = true;
        for (SSubmitted& s : jobs) {
            if (s.m_bDone) {
                continue;
            }
            bool gone = false;
            // ReadJob stands before && so that it runs even when an earlier read failed in this
            // round.
            answered = ReadJob(s.m_strArray, &s.m_tasks, nullptr, &gone) && answered;
            const size_t parts = s.m_job.m_ranges.size();
            size_t ended = 0, failed = 0;
            for (const auto& [task, state] : s.m_tasks) {
                ended += Ended(state.m_strState);
                failed += Ended(state.m_strState) && state.m_strState != "COMPLETED";
            }
            if (!s.m_strMerge.empty()) {
                answered = ReadJob(s.m_strMerge, nullptr, &s.m_merge, &gone) && answered;
                // Without a final state seen before Slurm forgot the merge, its success cannot be
                // known, so the video counts as failed.
                if (gone && !Ended(s.m_merge.m_strState)) {
                    s.m_merge.m_strState = "no longer known to Slurm";
                    s.m_bDone = true;
                } else if (Ended(s.m_merge.m_strState)) {
                    s.m_bDone = true;
                    s.m_bOk = s.m_merge.m_strState == "COMPLETED" && s.m_merge.m_strExit == "0:0";
                } else if (failed > 0 && s.m_merge.m_strReason == "DependencyNeverSatisfied") {
                    // A cluster that keeps such jobs waiting: the merge can never run.
                    RunCommand({"scancel", s.m_strMerge});
                    s.m_merge.m_strState = "CANCELLED";
                    s.m_bDone = true;
                }
            } else {
                // With no merge the tasks decide: if 3 of 4 have ended when the array is
                // forgotten, the video is done but not ok.
                s.m_bDone = ended == parts || (gone && ended < parts);
                s.m_bOk = ended == parts && failed == 0;
            }
            if (!s.m_bDone) {
                waiting = true;
                continue;
            }
            const SSlurmJob& job = s.m_job;
            if (s.m_bOk) {
                console.Info(s.m_strVideo + ": done (job " +
                             (s.m_strMerge.empty() ? s.m_strArray : s.m_strMerge) + ")");
                continue;
            }
            status = 1;
            for (size_t i = 0; i < parts; ++i) {
                // The key is the index into m_ranges, as PartsScript numbers the tasks from 0.
                const auto task = s.m_tasks.find(static_cast<int>(i));
                if (task != s.m_tasks.end() && task->second.m_strState == "COMPLETED") {
                    continue;
                }
                const SJobState state = task == s.m_tasks.end() ? SJobState{} : task->second;
                console.Error("molvane-cli: " + s.m_strVideo + ": part " +
                              std::to_string(job.m_ranges[i].m_llFirst) + "-" +
                              std::to_string(job.m_ranges[i].m_llLast) + " (task " +
                              std::to_string(i) + " of job " + s.m_strArray + ") " +
                              (state.m_strState.empty() ? std::string("did not run")
                                                        : "ended " + state.m_strState) +
                              (state.m_strExit.empty() ? "" : ", exit " + state.m_strExit) +
                              (state.m_strLog.empty() ? "" : "; its log: " + state.m_strLog));
            }
            if (!s.m_strMerge.empty() && s.m_merge.m_strState != "CANCELLED") {
                console.Error(
                    "molvane-cli: " + s.m_strVideo + ": the merge (job " + s.m_strMerge +
                    ") ended " + s.m_merge.m_strState +
                    (s.m_merge.m_strExit.empty() ? "" : ", exit " + s.m_merge.m_strExit) +
                    (s.m_merge.m_strLog.empty() ? "" : "; its log: " + s.m_merge.m_strLog));
            }
        }
        // One failed read makes the whole round unanswered; one round with every read answered
        // resets the count.
        unanswered = answered ? 0 : unanswered + 1;
        if (!waiting) {
            return status;
        }
        if (unanswered >= kUnansweredPolls) {
            console.Error("molvane-cli: Slurm's controller has not answered scontrol for " +
                          std::to_string(kUnansweredPolls * kPoll.count()) +
                          " s; the jobs may still run");
            return 1;
        }
        std::this_thread::sleep_for(kPoll);
    }
}
