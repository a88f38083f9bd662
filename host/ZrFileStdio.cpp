/*
 * Reads regular files through stdio, with file_ null whenever nothing is open. Open checks the
 * kind of file on the descriptor it has just opened, then hands that descriptor to a stdio stream.
 * The line, block and whole-rest readers share that stream's position, so each goes on where the
 * last one stopped.
 */
#include "ZrFileStdio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ZRK {

namespace {

// Empty for a regular file, which callers take as no problem.
std::string KindProblem(mode_t mode) {
    if (S_ISREG(mode)) return std::string();
    const char* kind = S_ISDIR(mode)    ? "a directory"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "a special file";
    return std::string("not a regular file (") + kind + ")";
}

}  // namespace

ZrFileStdio::~ZrFileStdio() { Close(); }

std::string ZrFileStdio::RegularFileProblem(const char* path) {
    if (!path || !*path) return "no file given";
    struct stat info {};
    if (stat(path, &info) != 0) {
        // Saved at once, since the calls below may change errno.
        const int error = errno;
        const std::string reason = std::strerror(error);
        struct stat link {};
        // stat follows links and lstat does not, so a missing target with an existing link means a
        // dangling link.
        if (error == ENOENT && lstat(path, &link) == 0 && S_ISLNK(link.st_mode))
            return reason + " (a symbolic link to nothing)";
        return reason;
    }
    return KindProblem(info.st_mode);
}

unsigned char ZrFileStdio::Open(const char* path, int direction, int bufferSize) {
    Close();
    problem_.clear();
    if (!path || direction != Read) {
        problem_ = !path ? "no file given" : "not opened for reading";
        return 0;
    }
    // Without O_NONBLOCK, opening a FIFO waits for a writer; a regular file
    // ignores the flag.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem_ = std::strerror(errno);
        return 0;
    }
    struct stat info {};
    problem_ = fstat(fd, &info) != 0 ? std::string(std::strerror(errno)) : KindProblem(info.st_mode);
    if (!problem_.empty()) {
        ::close(fd);
        return 0;
    }
    // The flag was only for the opening; reads go on in ordinary blocking mode.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here the stream owns the descriptor and fclose closes it; only when fdopen fails must
    // it be closed by hand.
    file_ = fdopen(fd, "rb");
    if (!file_) {
        problem_ = std::strerror(errno);
        ::close(fd);
        return 0;
    }
    // Must come before the first read; a size of 0 or less keeps the default buffer.
    if (bufferSize > 0) std::setvbuf(file_, nullptr, _IOFBF, static_cast<std::size_t>(bufferSize));
    return 1;
}

unsigned char ZrFileStdio::IsEOF() {
    if (!file_) return 1;
    // Reads one byte ahead and puts it back, so the position is unchanged. A read error also
    // counts as the end.
    const int c = std::fgetc(file_);
    if (c == EOF) return 1;
    std::ungetc(c, file_);
    return 0;
}

unsigned char ZrFileStdio::ReadLine(TAVO::TavoString& line) {
    line = "";
    if (!file_) return 0;
    std::string& text = line.Str();
    int c;
    // Tells an empty line, which returns 1, from the end of the file, which returns 0.
    bool any = false;
    while ((c = std::fgetc(file_)) != EOF) {
        any = true;
        if (c == '\n') break;
        // A NUL byte cannot live in a text line; such a file is not text.
        if (c != '\0') text += static_cast<char>(c);
    }
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return any ? 1 : 0;
}

std::size_t ZrFileStdio::ReadSome(std::string& out, std::size_t maxBytes) {
    if (!file_ || maxBytes == 0) return 0;
    const std::size_t before = out.size();
    out.resize(before + maxBytes);
    const std::size_t got = std::fread(&out[before], 1, maxBytes, file_);
    // Cuts off the part fread did not fill; earlier contents of out stay.
    out.resize(before + got);
    return got;
}

unsigned char ZrFileStdio::ReadRest(std::string& out) {
    out.clear();
    problem_.clear();
    if (!file_) {
        problem_ = "no file open";
        return 0;
    }
    struct stat info {};
    const long at = std::ftell(file_);
    // Sized from the file's length, so a large document is read into one
    // buffer without regrowing; a file that grows meanwhile is read on.
    if (fstat(fileno(file_), &info) == 0 && at >= 0 && info.st_size > at)
        out.reserve(static_cast<std::size_t>(info.st_size - at) + 1);
    // Used only once the reserved room is full. For 100 bytes left, at least 101 are reserved and
    // asked for, so the first read comes back short and ends the loop without growing the buffer.
    constexpr std::size_t kChunk = 1 << 16;
    for (;;) {
        const std::size_t room = out.capacity() - out.size();
        const std::size_t want = room > 0 ? room : kChunk;
        if (ReadSome(out, want) < want) break;
    }
    // A short read can mean the end or an error; only the stream's error flag tells them apart.
    if (std::ferror(file_)) {
        problem_ = std::strerror(errno);
        return 0;
    }
    return 1;
}

void ZrFileStdio::Close() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

}  // namespace ZRK
