/*
 * Finds the program's folder and file name through the /proc/self/exe link, and the temporary
 * folder through the environment. A folder result that is not empty ends in a slash, so a file
 * name can be appended directly.
 */
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/program_folder.h"
#include "platform/text.h"

namespace fernhollow {

std::string ExecutablePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        // readlink cuts silently and adds no terminator, so only a count below the buffer size
        // proves the path whole: 4096 of 4096 means another try with 8192.
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);  // the path filled the buffer: it may be cut
    }
}

std::string ProgramFolder() {
    std::string path = ExecutablePath();
    size_t slash = path.find_last_of('/');
    // The slash is kept: /opt/app/run gives /opt/app/.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExecutableFileName() {
    std::string path = ExecutablePath();
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = (tmp && *tmp) ? tmp : "/tmp";
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

std::string ToFileSystemPath(const std::u16string& path) {
    std::u16string converted = path;
    for (char16_t& c : converted) {
        if (c == u'\\')
            c = u'/';
    }
    return Utf16ToUtf8(converted);
}

}  // namespace fernhollow
