#ifndef ZR_FILE_STDIO_H
#define ZR_FILE_STDIO_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "TavoString.h"
#include "ZrHostExport.h"

namespace ZRK {

// Reader over a stdio file: lines, a bounded prefix or the whole rest.
// Only regular files are opened, and opening never waits: a FIFO, a device
// or a directory is refused before a byte is read. Destruction closes the
// file.
class ZRHOST_EXPORT ZrFileStdio {
public:
    enum Direction { Read = 2 };

    ZrFileStdio() = default;
    ~ZrFileStdio();
    ZrFileStdio(const ZrFileStdio&) = delete;
    ZrFileStdio& operator=(const ZrFileStdio&) = delete;

    // Opens the regular file path for reading (direction 2) with a stdio
    // buffer of bufferSize bytes. Returns 1 when the file is open; 0
    // otherwise, with the reason in Problem().
    unsigned char Open(const char* path, int direction, int bufferSize);
    // 1 when no file is open or nothing is left to read.
    unsigned char IsEOF();
    // Reads the next line without its line end ("\n" or "\r\n") into line.
    // Returns 1 when a line was read.
    unsigned char ReadLine(TAVO::TavoString& line);
    // Appends at most maxBytes of what is left to out; returns how many.
    std::size_t ReadSome(std::string& out, std::size_t maxBytes);
    // Replaces out by everything left in the file. Returns 1 when the whole
    // rest was read; 0 on a read error, with the reason in Problem().
    unsigned char ReadRest(std::string& out);
    void Close();
    // Why the last Open or ReadRest failed ("No such file or directory",
    // "not a regular file (a FIFO)", ...); empty after a success.
    const std::string& Problem() const { return problem_; }

    // Why path cannot be read as a document, without opening it (so a FIFO
    // cannot block): empty text for a regular file, after links are followed.
    static std::string RegularFileProblem(const char* path);

private:
    std::FILE* file_ = nullptr;
    std::string problem_;
};

}  // namespace ZRK

#endif
