#include "ZrFileStdio.h"

namespace ZRK {

ZrFileStdio::~ZrFileStdio() { Close(); }

unsigned char ZrFileStdio::Open(const char* path, int direction, int bufferSize) {
    Close();
    if (!path || direction != Read) return 0;
    file_ = std::fopen(path, "rb");
    if (!file_) return 0;
    if (bufferSize > 0) std::setvbuf(file_, nullptr, _IOFBF, static_cast<std::size_t>(bufferSize));
    return 1;
}

unsigned char ZrFileStdio::IsEOF() {
    if (!file_) return 1;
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

void ZrFileStdio::Close() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

}  // namespace ZRK
