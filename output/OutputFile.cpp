#include "output/OutputFile.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

int CloseOutputFile(FILE* file, const char* name) {
    if (std::fclose(file) != 0) {
        DiscardOutputFile(nullptr, name);
        return 0;
    }
    return 1;
}

void DiscardOutputFile(FILE* file, const char* name) {
    const int savedErrno = errno;
    if (file) {
        std::fclose(file);
    }
    // Only a regular file can be the one we created; a name that leads elsewhere (a
    // device, a link) is left alone.
    std::error_code ec;
    if (std::filesystem::symlink_status(name, ec).type() == std::filesystem::file_type::regular) {
        std::filesystem::remove(name, ec);
    }
    errno = savedErrno;
}
