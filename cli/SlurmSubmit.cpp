#include "cli/SlurmSubmit.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "cli/OutputCollisions.h"
#include "cli/PlanParts.h"
#include "cli/RunCommand.h"
#include "cli/SCliArgs.h"
#include "cli/SlurmScripts.h"
#include "engine/run/SPartFile.h"

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kPoll(1);
// Only a safety net: a cluster whose controller does not answer for this long is given up.
constexpr int kUnansweredPolls = 600;

struct SSubmitArgs {
    std::string m_strCommand;  // average, avi or sequence
    SCliArgs m_args;           // the command's own, with m_nParts
    bool m_bWait = false;
    bool m_bDryRun = false;
    std::vector<std::string> m_sbatch;  // after "--": sbatch's own options
};

int UsageError(SConsole& console, const std::string& reason) {
    console.Error("molvane-cli: " + reason + "\n" + CliUsage());
    return 2;
}

// The command's options, as the tasks are given them.
std::vector<std::string> TaskOptions(const SCliArgs& a) {
    std::vector<std::string> words;
    auto add = [&](const char* name, const std::string& value) {
        words.insert(words.end(), {name, value});
    };
    if (a.m_llFrom != 0) {
        add("--from", std::to_string(a.m_llFrom));
    }
    if (a.m_llTo >= 0) {
        add("--to", std::to_string(a.m_llTo));
    }
    if (a.m_llEvery != 1) {
        add("--every", std::to_string(a.m_llEvery));
    }
    if (!a.m_strCodec.empty()) {
        add("--codec", a.m_strCodec);
    }
    if (a.m_nQuality >= 0) {
        add("--quality", std::to_string(a.m_nQuality));
    }
    if (a.m_nKeyInterval > 0) {
        add("--keyint", std::to_string(a.m_nKeyInterval));
    }
    if (a.m_eCommand == ECliCommand::Sequence) {
        if (a.m_stillFormat.m_eFormat != EStillFormat::Png) {
            add("--format", StillExtension(a.m_stillFormat.m_eFormat));
        }
        if (a.m_eCompression != EPngCompression::Default) {
            add("--compression", a.m_eCompression == EPngCompression::Fast ? "fast" : "small");
        }
    }
    if (a.m_llCacheMb >= 0) {
        add("--cache-mb", std::to_string(a.m_llCacheMb));
    }
    if (!a.m_bAutorotate) {
        words.push_back("--no-autorotate");
    }
    if (!a.m_bKeepIndex) {
        words.push_back("--no-index-cache");
    }
    return words;
}

// Splits submit's words into its own options, the command's and sbatch's. Empty, or why not.
std::string ParseSubmit(const std::vector<std::string>& words, SSubmitArgs& out) {
    if (words.size() < 2 ||
        (words[1] != "average" && words[1] != "avi" && words[1] != "sequence")) {
        return "submit takes average, avi or sequence, then the videos";
    }
    out.m_strCommand = words[1];
    std::vector<std::string> command = {"molvane-cli", words[1]};
    int parts = 0;
    for (size_t i = 2; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") {
            out.m_sbatch.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
            break;
        }
        if (word == "--wait" || word == "--dry-run") {
            (word == "--wait" ? out.m_bWait : out.m_bDryRun) = true;
        } else if (word == "--parts" || word.rfind("--parts=", 0) == 0) {
            std::string value = word.size() > 7 ? word.substr(8) : "";
            if (word == "--parts") {
                if (i + 1 >= words.size()) {
                    return "--parts needs a value";
                }
                value = words[++i];
            }
            parts = std::atoi(value.c_str());
            if (parts < 1 || parts > 10000 ||
                value.find_first_not_of("0123456789") != std::string::npos) {
                return "--parts takes a number from 1 to 10000, not \"" + value + "\"";
            }
        } else if (word == "--part" || word.rfind("--part=", 0) == 0) {
            return "submit plans the parts itself: --parts K, not --part";
        } else {
            command.push_back(word);
        }
    }
    std::string error;
    if (!ParseCliArgs(command, out.m_args, error)) {
        return error;
    }
    if (out.m_args.m_eCommand == ECliCommand::Help) {
        return "submit takes no --help; molvane-cli --help tells its options";
    }
    if (parts == 0) {
        return "submit needs --parts K";
    }
    out.m_args.m_nParts = parts;
    return {};
}

// The text of key's value on one line of "scontrol show job -o": up to the next " Key=".
std::string Field(const std::string& line, const std::string& key) {
    size_t at = line.rfind(key + "=", 0) == 0 ? 0 : line.find(" " + key + "=");
    if (at == std::string::npos) {
        return {};
    }
    at += (at == 0 && line.rfind(key + "=", 0) == 0 ? 0 : 1) + key.size() + 1;
    size_t end = at;
    while (end < line.size()) {
        end = line.find(' ', end);
        if (end == std::string::npos) {
            return line.substr(at);
        }
        size_t name = end + 1;
        while (name < line.size() &&
               (std::isalnum(static_cast<unsigned char>(line[name])) || line[name] == '/' ||
                line[name] == ':' || line[name] == '_')) {
            ++name;
        }
        if (name > end + 1 && name < line.size() && line[name] == '=') {
            return line.substr(at, end - at);
        }
        ++end;
    }
    return line.substr(at);
}

bool Ended(const std::string& state) {
    return !state.empty() && state != "PENDING" && state != "RUNNING" && state != "CONFIGURING" &&
           state != "COMPLETING" && state != "REQUEUED" && state != "RESIZING" &&
           state != "SUSPENDED" && state != "STOPPED" && state != "SIGNALING" &&
           state != "STAGE_OUT" && state != "REQUEUE_HOLD" && state != "REQUEUE_FED" &&
           state != "RESV_DEL_HOLD" && state != "SPECIAL_EXIT";
}

struct SJobState {
    std::string m_strState;
    std::string m_strExit;  // "status:signal"
    std::string m_strLog;
    std::string m_strReason;
};

// One video's jobs, as submitted.
struct SSubmitted {
    std::string m_strVideo;
    SSlurmJob m_job;
    std::string m_strArray;            // job ids
    std::string m_strMerge;            // empty for sequence
    std::map<int, SJobState> m_tasks;  // the last state seen of each task
    SJobState m_merge;
    bool m_bDone = false;
    bool m_bOk = false;
};

// The first job id of sbatch --parsable's answer ("12" or "12;cluster").
std::string JobId(const std::string& answer) {
    size_t end = 0;
    while (end < answer.size() && std::isdigit(static_cast<unsigned char>(answer[end]))) {
        ++end;
    }
    return answer.substr(0, end);
}

// Reads the states of job id (every task of an array); false when scontrol did not answer.
bool ReadJob(const std::string& id, std::map<int, SJobState>* tasks, SJobState* job, bool* gone) {
    const SCommandResult read = RunCommand({"scontrol", "show", "job", "-o", id});
    *gone = read.m_nStatus != 0 && read.m_strErr.find("Invalid job id") != std::string::npos;
    if (read.m_nStatus != 0) {
        return *gone;
    }
    // One record a job, on one line but where a path in it holds a line feed: each record
    // starts with "JobId=".
    const std::string& text = read.m_strOut;
    size_t start = text.rfind("JobId=", 0) == 0 ? 0 : text.size();
    while (start < text.size()) {
        size_t end = text.find("\nJobId=", start);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const SJobState state{Field(line, "JobState"), Field(line, "ExitCode"),
                              Field(line, "StdOut"), Field(line, "Reason")};
        const std::string task = Field(line, "ArrayTaskId");
        if (tasks && !task.empty() && task.find_first_not_of("0123456789") == std::string::npos) {
            (*tasks)[std::atoi(task.c_str())] = state;
        } else if (job && task.empty()) {
            *job = state;
        }
    }
    return true;
}

// Polls every video's jobs until each has ended; says what failed. The exit status.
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
            answered = ReadJob(s.m_strArray, &s.m_tasks, nullptr, &gone) && answered;
            const size_t parts = s.m_job.m_ranges.size();
            size_t ended = 0, failed = 0;
            for (const auto& [task, state] : s.m_tasks) {
                ended += Ended(state.m_strState);
                failed += Ended(state.m_strState) && state.m_strState != "COMPLETED";
            }
            if (!s.m_strMerge.empty()) {
                answered = ReadJob(s.m_strMerge, nullptr, &s.m_merge, &gone) && answered;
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

// Writes text to path, readable and runnable by its owner and readable by others.
bool WriteScript(const std::string& path, const std::string& text, std::string& why) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    std::error_code error;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read,
                    error);
    if (!file || error) {
        why = "cannot write " + path;
        return false;
    }
    return true;
}

std::string SbatchLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& word : argv) {
        line += (line.empty() ? "" : " ") + ShellQuoted(word);
    }
    return line;
}

}  // namespace

int RunSubmit(const std::vector<std::string>& words, SConsole& console) {
    SSubmitArgs submit;
    if (const std::string error = ParseSubmit(words, submit); !error.empty()) {
        return UsageError(console, error);
    }
    const SCliArgs& args = submit.m_args;
    if (const std::string collision = FindOutputCollision(args); !collision.empty()) {
        return UsageError(console, collision);
    }
    if (!submit.m_bDryRun) {
        for (const char* program : {"sbatch", "scontrol"}) {
            if (!OnPath(program)) {
                console.Error(std::string("molvane-cli: ") + program +
                              " was not found on PATH: submit needs Slurm's commands (sbatch, "
                              "scontrol), as on a cluster's login node");
                return 2;
            }
        }
    }
    const std::string program = ThisProgram();
    if (program.empty()) {
        console.Error("molvane-cli: cannot tell where this program lies, which the jobs run");
        return 1;
    }
    const bool merges = args.m_eCommand != ECliCommand::Sequence;
    const EPartKind kind =
        args.m_eCommand == ECliCommand::Avi ? EPartKind::Avi : EPartKind::Average;
    int status = 0;
    std::vector<SSubmitted> submitted;
    for (const std::string& video : args.m_videos) {
        std::error_code error;
        const fs::path path = fs::absolute(video, error);
        SSlurmJob job;
        job.m_strProgram = program;
        job.m_strCommand = submit.m_strCommand;
        job.m_strVideo = path.lexically_normal().string();
        job.m_options = TaskOptions(args);
        // Where one run would write: --out, else the current folder for the average and
        // the video's folder for the others.
        const fs::path folder = !args.m_strOut.empty() ? fs::absolute(args.m_strOut, error)
                                : args.m_eCommand == ECliCommand::Average ? fs::current_path(error)
                                                                          : path.parent_path();
        job.m_strFolder = folder.lexically_normal().string();
        int64_t frames = 0;
        std::string why;
        const bool planned = PlanVideo(args, video, job.m_ranges, frames, why);
        if (!planned || job.m_ranges.empty()) {
            console.Error("molvane-cli: " + (planned ? video + ": no frame selected" : why));
            status = 1;
            continue;
        }
        const std::string title = path.filename().string();
        const std::string base = (folder / title).lexically_normal().string();
        for (const SPartRange& range : job.m_ranges) {
            if (merges) {
                job.m_partFiles.push_back(
                    PartFileName(base, range.m_llFirst, range.m_llLast, kind));
            }
        }
        const std::string partsScript = base + ".parts.sbatch";
        const std::string mergeScript = base + ".merge.sbatch";
        std::vector<std::string> arrayCall = {"sbatch", "--parsable", "--chdir=" + job.m_strFolder};
        arrayCall.insert(arrayCall.end(), submit.m_sbatch.begin(), submit.m_sbatch.end());
        arrayCall.push_back(partsScript);
        std::vector<std::string> mergeCall = {"sbatch", "--parsable", "--chdir=" + job.m_strFolder,
                                              "--dependency=afterok:ARRAY_JOB_ID",
                                              "--kill-on-invalid-dep=yes"};
        mergeCall.insert(mergeCall.end(), submit.m_sbatch.begin(), submit.m_sbatch.end());
        mergeCall.push_back(mergeScript);
        if (submit.m_bDryRun) {
            console.Info("# " + ShellQuoted(partsScript) + "\n" + PartsScript(job));
            if (merges) {
                console.Info("# " + ShellQuoted(mergeScript) + "\n" + MergeScript(job));
            }
            console.Info("# submitted as:\n" + SbatchLine(arrayCall) +
                         (merges ? "\n" + SbatchLine(mergeCall) : std::string()) + "\n");
            continue;
        }
        if (!WriteScript(partsScript, PartsScript(job), why) ||
            (merges && !WriteScript(mergeScript, MergeScript(job), why))) {
            console.Error("molvane-cli: " + video + ": " + why);
            status = 1;
            continue;
        }
        SSubmitted s;
        s.m_strVideo = video;
        const SCommandResult array = RunCommand(arrayCall);
        s.m_strArray = JobId(array.m_strOut);
        if (array.m_nStatus != 0 || s.m_strArray.empty()) {
            console.Error("molvane-cli: " + video +
                          ": sbatch refused the parts' job: " + array.m_strErr);
            status = 1;
            continue;
        }
        std::string line = video + ": parts job " + s.m_strArray + " (" +
                           std::to_string(job.m_ranges.size()) + " tasks)";
        if (merges) {
            mergeCall[3] = "--dependency=afterok:" + s.m_strArray;
            const SCommandResult merge = RunCommand(mergeCall);
            s.m_strMerge = JobId(merge.m_strOut);
            if (merge.m_nStatus != 0 || s.m_strMerge.empty()) {
                console.Error("molvane-cli: " + video + ": sbatch refused the merge job: " +
                              merge.m_strErr + "; merge the parts with " + mergeScript +
                              " once job " + s.m_strArray + " has ended");
                status = 1;
                continue;
            }
            line += ", merge job " + s.m_strMerge;
        }
        console.Info(line + "; scripts and logs in " + job.m_strFolder);
        s.m_job = std::move(job);
        submitted.push_back(std::move(s));
    }
    if (submit.m_bWait && !submitted.empty()) {
        status = std::max(status, WaitForJobs(submitted, console));
    }
    return status;
}
