#include "Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Failure.h"
#include "ZrFileStdio.h"

namespace zrmeta {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::string WhyUnreadable(const std::string& path) {
    // Told from the file's kind before it is opened: opening a FIFO waits
    // for a writer, and a device or socket is no document.
    const std::string problem = ZRK::ZrFileStdio::RegularFileProblem(path.c_str());
    if (!problem.empty()) return problem;
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::strerror(errno);
    return {};
}

std::string ReadWholeFile(const std::string& path) {
    // A pipe is a way to hand over a password (--store-password-file
    // <(...)), so only a folder is refused before the open.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw OperationError("cannot read '" + path + "': " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw OperationError("cannot read '" + path + "': is a directory");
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

namespace {

[[noreturn]] void CannotWrite(const std::string& path, int error) {
    throw OperationError("cannot write '" + path + "': " + std::strerror(error));
}

void WriteInPlace(const std::string& path, const std::string& content) {
    FileHandle file(std::fopen(path.c_str(), "wb"));
    if (!file) CannotWrite(path, errno);
    const bool written = std::fwrite(content.data(), 1, content.size(), file.get()) ==
                         content.size();
    // fclose flushes: its failure (a full disk) is a failed write too.
    if (!written || std::fclose(file.release()) != 0) CannotWrite(path, errno);
}

// The new file beside the target, removed again unless it was put in place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target) : path_(TemporaryName(target)) {
        descriptor_ = ::mkstemp(path_.data());
        if (descriptor_ < 0) CannotWrite(target, errno);
    }
    ~TemporaryFile() {
        if (descriptor_ >= 0) ::close(descriptor_);
        if (!placed_) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // 0, or the errno of the first step that failed.
    int Write(const std::string& content, mode_t mode) {
        for (std::size_t done = 0; done < content.size();) {
            const ssize_t count = ::write(descriptor_, content.data() + done, content.size() - done);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return count < 0 ? errno : ENOSPC;
            done += static_cast<std::size_t>(count);
        }
        if (::fchmod(descriptor_, mode) != 0 || ::fsync(descriptor_) != 0) return errno;
        const int closing = ::close(descriptor_);
        descriptor_ = -1;
        return closing == 0 ? 0 : errno;
    }
    int PutInPlace(const std::string& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
        placed_ = true;
        return 0;
    }

private:
    // A hidden name in the target's folder: rename never crosses file systems.
    static std::string TemporaryName(const std::string& target) {
        const std::size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
        return folder + "." + name + ".XXXXXX";
    }

    std::string path_;
    int descriptor_ = -1;
    bool placed_ = false;
};

// The mode a file made by fopen would have: what the umask leaves of 0666.
mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void WriteWholeFile(const std::string& path, const std::string& content) {
    // Through a link to the file it names, so that the link stays.
    std::string target = path;
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        WriteInPlace(path, content);
        return;
    }
    if (exists) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) target = resolved;
    }
    TemporaryFile file(target);
    int error = file.Write(content, exists ? (info.st_mode & 07777) : NewFileMode());
    if (error == 0) error = file.PutInPlace(target);
    if (error != 0) CannotWrite(path, error);
}

}  // namespace zrmeta
