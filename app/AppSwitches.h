// The switches a desktop program on Linux is expected to answer without opening a window.
#pragma once

#include <cstdio>

// The version the program reports, from the build.
const char* AppVersion();

// When argv asks for --help or --version, prints the answer to out, sets nExit and returns
// true. Anything else (a file to open, the toolkit's own switches) is left to the program.
bool AnswerInfoSwitch(int argc, char** argv, std::FILE* out, int& nExit);
