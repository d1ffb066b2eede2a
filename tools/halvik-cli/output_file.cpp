/*
 * Writes bytes to standard output, to a device or pipe, or to a file, reads files whole, and
 * examines output paths without writing to them. WriteOutput chooses by the path: "-" and streams
 * get their bytes straight through WriteAll, while other paths go through a PendingFile, whose
 * Open, Write and Commit each run only if the step before gave no error. Failures come back as
 * text, with "" for success; those built from errno need it read before another call can change
 * it.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "pending_file.h"

namespace halvik_cli {
namespace {

std::string Failed(const std::string& path, int error) { return "cannot write " + path + ": " + std::strerror(error); }

// write may take only part of the bytes, so each round goes on from `done`; empty input succeeds
// without a call.
bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 sets no errno, so one is supplied for the caller's message.
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A device or a pipe: written in place, since it cannot be renamed onto.
bool IsStream(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to a device counts as a stream; a path that does not exist
    // does not.
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

std::string WriteInPlace(const std::string& path, const std::string& bytes) {
    // Without O_CREAT, a path that has vanished since IsStream looked is an error, not a new file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Failed(path, errno);
    const bool written = WriteAll(fd, bytes);
    // Kept before close, which may change errno.
    const int error = errno;
    ::close(fd);
    return written ? std::string() : Failed(path, error);
}

}  // namespace

std::string WriteOutput(const std::string& path, const std::string& bytes, bool replace) {
    if (path == "-") {
        // WriteAll goes around stdio's buffer, so text printed earlier must be flushed to come out
        // first.
        std::fflush(stdout);
        return WriteAll(STDOUT_FILENO, bytes) ? std::string() : Failed("standard output", errno);
    }
    if (IsStream(path)) return WriteInPlace(path, bytes);
    PendingFile file(path);
    std::string error = file.Open();
    if (error.empty()) error = file.Write(bytes);
    if (error.empty()) error = file.Commit(replace);
    return error;
}

std::string ReadFile(const std::string& path, std::string* bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot read " + path + ": " + std::strerror(errno);
    // Cleared only once the file is open: a failed open leaves the caller's string as it was, a
    // failed read leaves the part read so far.
    bytes->clear();
    char buffer[1 << 16];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        bytes->append(buffer, static_cast<std::size_t>(n));
    }
    const int error = errno;
    ::close(fd);
    // n still holds the last read's result: 0 is the end of the file, negative a failure.
    return n == 0 ? std::string() : "cannot read " + path + ": " + std::strerror(error);
}

std::string ExistsText(const std::string& path) { return path + " exists; give --overwrite to replace it"; }

std::string CheckWritable(const std::string& path, bool replace) {
    if (path == "-") return {};
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return Failed(path, EISDIR);
        if (S_ISREG(info.st_mode) && !replace) return ExistsText(path);
        if (::access(path.c_str(), W_OK) != 0) return Failed(path, errno);
        // A stream is written in place, so its folder does not matter.
        if (!S_ISREG(info.st_mode)) return {};
    } else if (errno != ENOENT) {
        return Failed(path, errno);
    }
    // The file is made anew beside the old one, so its folder must take it.
    std::error_code ignored;
    // Links are resolved so that the folder checked is the one holding the real file; if that
    // fails, the path is used as given.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ignored);
    const std::string target = resolved.empty() ? path : resolved.string();
    const std::size_t slash = target.rfind('/');
    // "/tmp/w.npy" gives "/tmp", "/w.npy" gives "/", and "w.npy" gives ".".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    return ::access(folder.c_str(), W_OK) == 0 ? std::string() : Failed(path, errno);
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a == "-" || b == "-") return a == b;
    struct stat first {
    }, second{};
    // Device and inode together identify an existing file, so hard links and symbolic links to it
    // match too.
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    // With either file still to be made there is no inode to compare, so the resolved paths
    // decide, or the plain spelling if resolving fails.
    std::error_code error;
    const auto left = std::filesystem::weakly_canonical(a, error);
    if (error) return a == b;
    const auto right = std::filesystem::weakly_canonical(b, error);
    return error ? a == b : left == right;
}

std::string SameFileText(const std::vector<std::pair<std::string, std::string>>& paths) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        for (std::size_t j = i + 1; j < paths.size(); ++j) {
            const auto& [first, a] = paths[i];
            const auto& [second, b] = paths[j];
            // An empty path names no file, so two of them do not clash.
            if (a.empty() || b.empty() || !SameFile(a, b)) continue;
            return first + " and " + second + " name the same file, " + b + "; give each a file of its own";
        }
    }
    return {};
}

std::string ForRun(const std::string& name, int run) {
    static const std::string kMark = "{n}";
    std::string out = name;
    for (std::size_t at = out.find(kMark); at != std::string::npos; at = out.find(kMark, at)) {
        const std::string number = std::to_string(run);
        out.replace(at, kMark.size(), number);
        // Steps past the digits just put in: "w{n}.npy" for run 12 becomes "w12.npy", and the
        // search resumes at ".npy".
        at += number.size();
    }
    return out;
}

}  // namespace halvik_cli
