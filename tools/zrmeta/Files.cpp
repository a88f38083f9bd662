#include "Files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Failure.h"

namespace zrmeta {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::string WhyUnreadable(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return "is a directory";
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::strerror(errno);
    return {};
}

std::string ReadWholeFile(const std::string& path) {
    const std::string why = WhyUnreadable(path);
    if (!why.empty()) throw OperationError("cannot read '" + path + "': " + why);
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) throw OperationError("cannot read '" + path + "': " + std::strerror(errno));
    std::string content;
    char buffer[8192];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        content.append(buffer, count);
    if (std::ferror(file.get()))
        throw OperationError("cannot read '" + path + "': " + std::strerror(errno));
    return content;
}

void WriteWholeFile(const std::string& path, const std::string& content) {
    FileHandle file(std::fopen(path.c_str(), "wb"));
    if (!file) throw OperationError("cannot write '" + path + "': " + std::strerror(errno));
    const bool written = std::fwrite(content.data(), 1, content.size(), file.get()) ==
                         content.size();
    // fclose flushes: its failure (a full disk) is a failed write too.
    if (!written || std::fclose(file.release()) != 0)
        throw OperationError("cannot write '" + path + "': " + std::strerror(errno));
}

}  // namespace zrmeta
