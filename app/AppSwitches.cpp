/*
 * Answers the switches for help and version on the command line before any window is needed. The
 * arguments are read from left to right and the first switch known here decides the answer;
 * AppVersion supplies the number printed. Arguments not known here are passed over without a
 * message.
 */
#include "app/AppSwitches.h"

#include <cstring>

#include "Version.h"

const char* AppVersion() {
    return MOLVANE_VERSION;
}

bool AnswerInfoSwitch(int argc, char** argv, std::FILE* out, int& nExit) {
    // Starts at 1 because argv[0] is the program's name.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            break;  // what follows is a file name, whatever it looks like
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fprintf(out,
                         "Usage: molvane [VIDEO]\n"
                         "Shows the frames of a video and converts them: the current frame to a\n"
                         "still, every frame to numbered stills (PNG, or JPEG, BMP, PPM as File >\n"
                         "Settings chooses), every frame to an AVI file, or the average of all\n"
                         "frames to a .dim/.ima volume. The stills, the AVI file and the volume\n"
                         "are written next to the video.\n"
                         "\n"
                         "  VIDEO        the video file to open at start\n"
                         "  --help, -h   this text\n"
                         "  --version    the program's version\n"
                         "\n"
                         "The toolkit's own options (such as --display) are accepted as well.\n"
                         "molvane-cli does the same conversions without a window.\n");
            nExit = 0;
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fprintf(out, "molvane %s\n", AppVersion());
            nExit = 0;
            return true;
        }
    }
    // nExit is left as the caller set it, so it means something only when the result is true.
    return false;
}
