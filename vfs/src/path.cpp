#include <string>

#include "vfs/file_system.h"

namespace {
constexpr char kSeparator = '/';

// Both slashes and a drive colon end a directory part, whatever the host, so
// that paths written for either kind of host split the same way.
bool isSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

size_t lastSeparator(const std::string& path) {
    for (size_t i = path.size(); i > 0; --i) {
        if (isSeparator(path[i - 1])) return i - 1;
    }
    return std::string::npos;
}
}  // namespace

std::string buildPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    std::string result = directory;
    if (!isSeparator(result.back())) result += kSeparator;
    result += name;
    return result;
}

std::string getPath(const std::string& path) {
    size_t at = lastSeparator(path);
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

std::string getFileName(const std::string& path) {
    size_t at = lastSeparator(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string getFileNameNoExt(const std::string& path) {
    std::string name = getFileName(path);
    size_t dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}
