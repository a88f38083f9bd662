#ifndef ZRMETA_FILES_H
#define ZRMETA_FILES_H

#include <string>

namespace zrmeta {

// Empty when path names a regular file this process can read; else the
// reason, e.g. "No such file or directory" or "not a regular file (a
// FIFO)". A file that is not a regular one is never opened.
std::string WhyUnreadable(const std::string& path);

// The whole file, which may be a pipe (not a folder). Throws OperationError
// "cannot read '<path>': <reason>".
std::string ReadWholeFile(const std::string& path);

// Replaces the file with content: written to a new file beside it, which
// takes its place only once all of it is on disk, so that a failure (a full
// disk) leaves the old file as it was. A file that is not a regular one (a
// device, a pipe) is written in place. Throws OperationError "cannot write ...".
void WriteWholeFile(const std::string& path, const std::string& content);

}  // namespace zrmeta

#endif
