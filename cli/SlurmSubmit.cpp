/*
 * Turns one submit command into Slurm jobs, video by video. ParseSubmit separates submit's own
 * options from those of the command and of sbatch; RunSubmit then checks the request, plans each
 * video's frame ranges, writes the scripts into the output folder and calls sbatch. The array has
 * to be submitted before the merge, whose dependency names the array's job id. A dry run prints
 * the scripts and calls in place of writing and submitting them, and with --wait the submitted
 * jobs are handed to WaitForJobs at the end.
 */
#include "cli/SlurmSubmit.h"

#include <filesystem>
#include <fstream>

#include "cli/OutputCollisions.h"
#include "cli/PlanParts.h"
#include "cli/RunCommand.h"
#include "cli/SCliArgs.h"
#include "cli/SlurmJobs.h"
#include "cli/SlurmScripts.h"
#include "engine/run/SPartFile.h"

namespace fs = std::filesystem;

namespace {

struct SSubmitArgs {
    std::string m_strCommand;  // average, avi or sequence
    SCliArgs m_args;           // the command's own, with m_nParts
    bool m_bWait = false;
    bool m_bDryRun = false;
    std::vector<std::string> m_sbatch;  // after "--": sbatch's own options
};

// Status 2 marks a request that was refused before any work, against 1 for a failure on the way.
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
    // An option is added only when its value differs from the one tested here. --out and --part
    // are left to PartsScript, which writes them itself.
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
    // The words submit does not take itself are gathered behind a program name and the command, so
    // that ParseCliArgs reads them like a command line of their own and reports their errors.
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
            // "--parts=8" has its value from index 8 on; the bare "--parts" takes the next word,
            // and ++i keeps that word from being read again.
            std::string value = word.size() > 7 ? word.substr(8) : "";
            if (word == "--parts") {
                if (i + 1 >= words.size()) {
                    return "--parts needs a value";
                }
                value = words[++i];
            }
            // atoi stops at the first other character and would take "12x" as 12, so the digits
            // are checked too. Since 0 is refused here, parts == 0 after the loop can only mean
            // that --parts was not given.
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

// Writes text to path, readable and runnable by its owner and readable by others.
bool WriteScript(const std::string& path, const std::string& text, std::string& why) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing flushes the text, so a write that fails only now still shows in the test of file
    // below.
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

// Returns 2 for a refused request or missing Slurm commands, 1 when this program's path is unknown
// or at least one video failed, and 0 otherwise. A video that fails is reported and skipped, and
// the others go on. Without --wait the status tells only of submitting, not of how the jobs end.
int RunSubmit(const std::vector<std::string>& words, SConsole& console) {
    SSubmitArgs submit;
    if (const std::string error = ParseSubmit(words, submit); !error.empty()) {
        return UsageError(console, error);
    }
    const SCliArgs& args = submit.m_args;
    if (const std::string collision = FindOutputCollision(args); !collision.empty()) {
        return UsageError(console, collision);
    }
    // A dry run calls neither program, so it also works on a machine without Slurm.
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
    // For sequence the kind is Average but goes unused, as part files are named only when there is
    // a merge.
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
        // The empty plan must stop here too, since PartsScript counts its tasks from size() - 1.
        if (!planned || job.m_ranges.empty()) {
            console.Error("molvane-cli: " + (planned ? video + ": no frame selected" : why));
            status = 1;
            continue;
        }
        const std::string title = path.filename().string();
        // The whole file name stays in the base: clip.mp4 gives clip.mp4.parts.sbatch, apart from
        // the scripts of a clip.avi in the same folder.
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
        // The user's options go before the script, because sbatch hands words after it to the
        // script as arguments.
        arrayCall.insert(arrayCall.end(), submit.m_sbatch.begin(), submit.m_sbatch.end());
        arrayCall.push_back(partsScript);
        // The fourth word is a placeholder that a dry run prints as it stands; a real run puts the
        // array's id there by index 3, so words may be added only behind it.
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
        // Both scripts are written before anything is submitted, so a failed write leaves no array
        // in the queue without its merge.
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
            // The array is already queued and runs on. The video is not added to submitted, so
            // --wait does not follow it and the user has to run the merge.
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
        // Moved last, as the lines above still read job's ranges and folder.
        s.m_job = std::move(job);
        submitted.push_back(std::move(s));
    }
    if (submit.m_bWait && !submitted.empty()) {
        // max keeps a 1 from an earlier video even when the jobs waited for succeed.
        status = std::max(status, WaitForJobs(submitted, console));
    }
    return status;
}
