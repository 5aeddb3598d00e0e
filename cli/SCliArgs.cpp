#include "SCliArgs.h"

#include <charconv>
#include <optional>

namespace {

// A whole decimal number within [minimum, maximum], nothing else.
template <class T>
std::optional<T> ParseNumber(const std::string& strText, T minimum, T maximum) {
    T value{};
    const char* pEnd = strText.data() + strText.size();
    auto [pStop, ec] = std::from_chars(strText.data(), pEnd, value);
    if (strText.empty() || ec != std::errc() || pStop != pEnd || value < minimum ||
        value > maximum) {
        return std::nullopt;
    }
    return value;
}

bool CommandFromName(const std::string& strName, ECliCommand& eCommand) {
    static const struct {
        const char* m_pszName;
        ECliCommand m_eCommand;
    } kCommands[] = {{"info", ECliCommand::Info},         {"frame", ECliCommand::Frame},
                     {"sequence", ECliCommand::Sequence}, {"avi", ECliCommand::Avi},
                     {"average", ECliCommand::Average},   {"codecs", ECliCommand::Codecs}};
    for (const auto& command : kCommands) {
        if (strName == command.m_pszName) {
            eCommand = command.m_eCommand;
            return true;
        }
    }
    return false;
}

// Splits "--name=value" into its parts; other words keep an empty value.
bool SplitOption(const std::string& strWord, std::string& strName, std::string& strValue,
                 bool& bHasValue) {
    if (strWord.rfind("--", 0) != 0) {
        return false;
    }
    size_t nEquals = strWord.find('=');
    strName = strWord.substr(0, nEquals);
    bHasValue = nEquals != std::string::npos;
    strValue = bHasValue ? strWord.substr(nEquals + 1) : std::string();
    return true;
}

}  // namespace

std::string CliUsage() {
    return "Usage:\n"
           "  molvane-cli info VIDEO       size, frame count, rate and time format\n"
           "  molvane-cli frame VIDEO N    frame N as VIDEO_NNNN.png\n"
           "  molvane-cli sequence VIDEO   every frame as VIDEO_NNNN.png\n"
           "  molvane-cli avi VIDEO [--codec NAME] [--quality Q] [--keyint K]\n"
           "                               every frame into VIDEO.avi (uncompressed without\n"
           "                               --codec; Q 0..100, K frames between key frames)\n"
           "  molvane-cli average VIDEO    the mean frame as TITLE.dim and TITLE.ima in the\n"
           "                               current folder\n"
           "  molvane-cli codecs           the names --codec takes\n"
           "  molvane-cli --help           this text\n"
           "Exit status: 0 done, 1 failed, 2 usage error.\n";
}

bool ParseCliArgs(const std::vector<std::string>& argv, SCliArgs& args, std::string& strError) {
    args = SCliArgs();
    std::vector<std::string> words;
    for (size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] == "--help" || argv[i] == "-h") {
            args.m_eCommand = ECliCommand::Help;
            return true;
        }
        words.push_back(argv[i]);
    }
    if (words.empty()) {
        strError = "no command given";
        return false;
    }
    if (!CommandFromName(words[0], args.m_eCommand)) {
        strError = "unknown command \"" + words[0] + "\"";
        return false;
    }

    std::vector<std::string> operands;
    bool bQualityOrKey = false;
    for (size_t i = 1; i < words.size(); ++i) {
        std::string strName, strValue;
        bool bHasValue = false;
        if (!SplitOption(words[i], strName, strValue, bHasValue)) {
            operands.push_back(words[i]);
            continue;
        }
        if (args.m_eCommand != ECliCommand::Avi ||
            (strName != "--codec" && strName != "--quality" && strName != "--keyint")) {
            strError = "unknown option \"" + strName + "\" for " + words[0];
            return false;
        }
        if (!bHasValue) {
            if (i + 1 >= words.size()) {
                strError = strName + " needs a value";
                return false;
            }
            strValue = words[++i];
        }
        if (strName == "--codec") {
            if (strValue.empty()) {
                strError = "--codec needs a name";
                return false;
            }
            args.m_strCodec = strValue;
        } else if (strName == "--quality") {
            auto nQuality = ParseNumber<int>(strValue, 0, 100);
            if (!nQuality) {
                strError = "--quality takes a number from 0 to 100, not \"" + strValue + "\"";
                return false;
            }
            args.m_nQuality = *nQuality;
            bQualityOrKey = true;
        } else {
            auto nKey = ParseNumber<int>(strValue, 1, 1000000);
            if (!nKey) {
                strError = "--keyint takes a number of frames from 1 up, not \"" + strValue + "\"";
                return false;
            }
            args.m_nKeyInterval = *nKey;
            bQualityOrKey = true;
        }
    }
    if (bQualityOrKey && args.m_strCodec.empty()) {
        strError = "--quality and --keyint need --codec";
        return false;
    }

    const size_t nWanted = args.m_eCommand == ECliCommand::Codecs  ? 0
                           : args.m_eCommand == ECliCommand::Frame ? 2
                                                                   : 1;
    if (operands.size() < nWanted) {
        strError = words[0] + (nWanted == 2 && operands.size() == 1 ? " needs a frame number N"
                                                                    : " needs a VIDEO file");
        return false;
    }
    if (operands.size() > nWanted) {
        strError = "unexpected argument \"" + operands[nWanted] + "\"";
        return false;
    }
    if (nWanted >= 1) {
        args.m_strVideo = operands[0];
    }
    if (nWanted == 2) {
        auto llFrame = ParseNumber<int64_t>(operands[1], 0, INT32_MAX);
        if (!llFrame) {
            strError = "N must be a frame number from 0 up, not \"" + operands[1] + "\"";
            return false;
        }
        args.m_llFrame = *llFrame;
    }
    return true;
}
