/*
 * Writes bytes to a file or standard output through POSIX calls and turns errno into a message,
 * with an empty string meaning success. The same message form serves a check made ahead of
 * writing, which creates nothing. Because errno carries the reason, it must be read before another
 * call can overwrite it.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace halvik_cli {
namespace {

std::string Failed(const std::string& path, int error) { return "cannot write " + path + ": " + std::strerror(error); }

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so one is supplied for the message.
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string WriteOutput(const std::string& path, const std::string& bytes) {
    if (path == "-") {
        // Text still buffered in stdio must go out first, or it would land after these unbuffered
        // bytes.
        std::fflush(stdout);
        return WriteAll(STDOUT_FILENO, bytes) ? std::string() : Failed("standard output", errno);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Failed(path, errno);
    const bool written = WriteAll(fd, bytes);
    // Saved now because close may change errno.
    const int writeError = errno;
    // Some file systems report a failed write only at close, so its result counts too.
    const bool closed = ::close(fd) == 0;
    if (written && closed) return {};
    // Taken before unlink, which could replace errno.
    const int error = written ? errno : writeError;
    ::unlink(path.c_str());
    return Failed(path, error);
}

std::string CheckWritable(const std::string& path) {
    if (path == "-") return {};
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return Failed(path, EISDIR);
        return ::access(path.c_str(), W_OK) == 0 ? std::string() : Failed(path, errno);
    }
    if (errno != ENOENT) return Failed(path, errno);
    const std::size_t slash = path.rfind('/');
    // "a.csv" gives ".", "/a.csv" gives "/" and "out/a.csv" gives "out".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return ::access(folder.c_str(), W_OK) == 0 ? std::string() : Failed(path, errno);
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a == "-" || b == "-") return a == b;
    struct stat first {
    }, second{};
    // Device and inode together identify a file, so hard and symbolic links match as well.
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    std::error_code error;
    // For a path not there yet, this resolves the part that exists and normalises the rest as
    // text.
    const auto left = std::filesystem::weakly_canonical(a, error);
    if (error) return a == b;
    const auto right = std::filesystem::weakly_canonical(b, error);
    return error ? a == b : left == right;
}

}  // namespace halvik_cli
