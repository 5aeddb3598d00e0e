// The command line of molvane-cli: one subcommand, its video and its options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class ECliCommand { Help, Info, Frame, Sequence, Avi, Average, Codecs };

struct SCliArgs {
    ECliCommand m_eCommand = ECliCommand::Help;
    std::string m_strVideo;
    int64_t m_llFrame = 0;   // frame: the index to write
    std::string m_strCodec;  // avi: empty for uncompressed full frames
    int m_nQuality = -1;     // avi: 0..100, -1 for the codec's default
    int m_nKeyInterval = 0;  // avi: 0 for the codec's default
};

// Fills args from argv (argv[0] is the program). Returns false with a one-line reason in
// strError for a usage error. --help anywhere asks for the usage text.
bool ParseCliArgs(const std::vector<std::string>& argv, SCliArgs& args, std::string& strError);

// The usage text shown by --help and after a usage error.
std::string CliUsage();
