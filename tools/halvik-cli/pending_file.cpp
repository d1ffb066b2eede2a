#include "pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace halvik_cli {
namespace {

// The file a name leads to once its links are followed; the name itself
// when nothing is there yet.
std::string Resolved(const std::string& path) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    return error ? path : target.string();
}

std::string Folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string Base(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Flushes a file to the disk by its name, so that the rename after it
// never shows a name whose bytes a crash could still lose.
bool Synced(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems sync nothing
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

// rename() that leaves a file already at `to` alone, where the file
// system can tell; else the check just before it.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    if (HoldsFile(to)) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

}  // namespace

bool HoldsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

PendingFile::PendingFile(std::string path) : path_(Resolved(path)), shown_(std::move(path)) {}

PendingFile::~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty() && !committed_) ::unlink(temporary_.c_str());
}

std::string PendingFile::Failed(int error) const { return "cannot write " + shown_ + ": " + std::strerror(error); }

std::string PendingFile::Open() {
    // A name of its own beside the final file, so that the rename stays on
    // one file system and never meets another writer's file.
    std::random_device entropy;
    const std::string stem = Folder(path_) + "/." + Base(path_) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%06x.tmp", entropy() & 0xFFFFFFu);
        const std::string name = stem + suffix;
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temporary_ = name;
            break;
        }
        if (errno != EEXIST) return Failed(errno);
    }
    if (fd_ < 0) return Failed(EEXIST);
    struct stat old {};
    if (::stat(path_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd_, old.st_mode & 07777);
    return {};
}

std::string PendingFile::Write(const std::string& bytes) {
    return WriteAll(fd_, bytes.data(), bytes.size()) ? std::string() : Failed(errno);
}

std::string PendingFile::Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0 ? std::string() : Failed(errno);
}

std::string PendingFile::Commit(bool replace) {
    if (std::string error = Close(); !error.empty()) return error;
    if (!Synced(temporary_)) return Failed(errno);
    const int moved = replace ? ::rename(temporary_.c_str(), path_.c_str()) : RenameNoReplace(temporary_, path_);
    if (moved != 0) return Failed(errno);
    committed_ = true;
    return {};
}

}  // namespace halvik_cli
