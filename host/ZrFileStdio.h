#ifndef ZR_FILE_STDIO_H
#define ZR_FILE_STDIO_H

#include <cstdio>

#include "TavoString.h"
#include "ZrHostExport.h"

namespace ZRK {

// Line reader over a stdio file. Destruction closes the file.
class ZRHOST_EXPORT ZrFileStdio {
public:
    enum Direction { Read = 2 };

    ZrFileStdio() = default;
    ~ZrFileStdio();
    ZrFileStdio(const ZrFileStdio&) = delete;
    ZrFileStdio& operator=(const ZrFileStdio&) = delete;

    // Opens path for reading (direction 2) with a stdio buffer of bufferSize
    // bytes. Returns 1 when the file is open.
    unsigned char Open(const char* path, int direction, int bufferSize);
    // 1 when no file is open or nothing is left to read.
    unsigned char IsEOF();
    // Reads the next line without its line end ("\n" or "\r\n") into line.
    // Returns 1 when a line was read.
    unsigned char ReadLine(TAVO::TavoString& line);
    void Close();

private:
    std::FILE* file_ = nullptr;
};

}  // namespace ZRK

#endif
