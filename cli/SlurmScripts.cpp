/*
 * Writes the text of the two batch scripts of a video. PartsScript makes a job array whose tasks
 * each pick their frame range from a bash array by task index; MergeScript makes the job that
 * joins the part files. Both pass names and options through ShellQuoted, by way of Words, so that
 * bash reads each as one literal word.
 */
#include "cli/SlurmScripts.h"

#include <cstdio>

namespace {

// The words as one line of a command, each quoted.
std::string Words(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        line += (line.empty() ? "" : " ") + ShellQuoted(word);
    }
    return line;
}

}  // namespace

std::string ShellQuoted(const std::string& text) {
    bool control = false;
    for (const unsigned char c : text) {
        control = control || c < 0x20 || c == 0x7F;
    }
    if (!control) {
        std::string quoted = "'";
        for (const char c : text) {
            // A single quote cannot stand inside single quotes: the string is closed, an escaped
            // quote added and a new one opened, so it's becomes 'it'\''s'.
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return quoted + "'";
    }
    std::string quoted = "$'";
    for (const unsigned char c : text) {
        if (c == '\\' || c == '\'') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            // Two hex digits are the most bash reads after \x, so a digit that follows in the name
            // stays a character of its own.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "'";
}

std::string PartsScript(const SSlurmJob& job) {
    // Needs at least one range, as size() - 1 would wrap round on an empty list.
    std::string script =
        "#!/bin/bash\n"
        "# Made by molvane-cli submit: one array task for each part of one video, with the\n"
        "# frames of each part below. Submitted from the output folder (sbatch\n"
        "# --chdir=FOLDER); the merge job joins the parts once every task has succeeded.\n"
        "#SBATCH --job-name=molvane-" +
        job.m_strCommand +
        "\n"
        "#SBATCH --array=0-" +
        std::to_string(job.m_ranges.size() - 1) +
        "\n"
        "#SBATCH --output=molvane-%A_%a.log\n"
        "set -eu\n"
        "parts=(";
    for (size_t i = 0; i < job.m_ranges.size(); ++i) {
        script += (i ? " " : "") + std::to_string(job.m_ranges[i].m_llFirst) + "-" +
                  std::to_string(job.m_ranges[i].m_llLast);
    }
    std::vector<std::string> head = {job.m_strProgram, job.m_strCommand};
    std::vector<std::string> tail = {"--out", job.m_strFolder};
    tail.insert(tail.end(), job.m_options.begin(), job.m_options.end());
    tail.insert(tail.end(), {"--", job.m_strVideo});
    // The range stays in double quotes outside Words, since bash must expand it: with parts=(0-99
    // 100-199), task 1 runs --part 100-199.
    script += ")\nexec " + Words(head) + " --part \"${parts[$SLURM_ARRAY_TASK_ID]}\" " +
              Words(tail) + "\n";
    return script;
}

std::string MergeScript(const SSlurmJob& job) {
    std::vector<std::string> command = {job.m_strProgram, "merge", "--out", job.m_strFolder, "--"};
    command.insert(command.end(), job.m_partFiles.begin(), job.m_partFiles.end());
    return "#!/bin/bash\n"
           "# Made by molvane-cli submit: joins the parts of one video once every task of its\n"
           "# array has succeeded (sbatch --dependency=afterok:ARRAY_JOB_ID).\n"
           "#SBATCH --job-name=molvane-merge\n"
           "#SBATCH --output=molvane-merge-%j.log\n"
           "set -eu\n"
           "exec " +
           Words(command) + "\n";
}
