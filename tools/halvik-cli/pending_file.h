// A file written under a temporary name in its folder and renamed to its
// own name only once it is whole, so that a failed or cut-short write never
// leaves a half-written file where the finished one belongs.
#pragma once

#include <string>

namespace halvik_cli {

class PendingFile {
public:
    // The temporary file is made (empty) by Open; nothing happens before.
    explicit PendingFile(std::string path);
    ~PendingFile();  // removes the temporary file unless committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Makes the temporary file beside the final one, with the mode of the
    // file it replaces; "" or the error ("cannot write out/w.h5: ...").
    std::string Open();
    // Appends bytes; "" or the error with the system's reason.
    std::string Write(const std::string& bytes);
    // Renames the whole file to its own name. Unless `replace`, a file that
    // came there meanwhile is left alone and the commit fails.
    std::string Commit(bool replace);

private:
    // The error for the system's errno value, naming the final file.
    std::string Failed(int error) const;
    std::string Close();

    std::string path_;       // the final name, links resolved
    std::string shown_;      // the name as given, for messages
    std::string temporary_;  // "" until Open
    int fd_ = -1;
    bool committed_ = false;
};

// Whether `path` names a file that writing would replace: a regular file,
// or a link to one. Devices, pipes and missing files are not.
bool HoldsFile(const std::string& path);

}  // namespace halvik_cli
