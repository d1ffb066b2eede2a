// Writing HDF5 files through the HDF5 library's C API: handles that close
// themselves, and a writer that keeps the first failure of a series of
// writes as one message and skips the writes after it.
#pragma once

#include <hdf5.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace halvik_cli {

// An HDF5 identifier and the function that closes it.
class H5Handle {
public:
    H5Handle() = default;
    H5Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    ~H5Handle() { Close(); }
    H5Handle(H5Handle&& other) noexcept : id_(std::exchange(other.id_, -1)), close_(other.close_) {}
    H5Handle& operator=(H5Handle&& other) noexcept;
    H5Handle(const H5Handle&) = delete;
    H5Handle& operator=(const H5Handle&) = delete;

    hid_t get() const { return id_; }
    bool valid() const { return id_ >= 0; }
    // The result of the close: a file's last writes happen here.
    herr_t Close();

private:
    hid_t id_ = -1;
    herr_t (*close_)(hid_t) = nullptr;
};

class H5Writer {
public:
    // `shown` is the file's name as the messages give it.
    explicit H5Writer(std::string shown);

    bool ok() const { return error_.empty(); }
    // "cannot write out/w.h5: File too large"; "" while all went well.
    const std::string& error() const { return error_; }

    // Runs an HDF5 call unless an earlier one failed, and keeps the
    // failure of this one; its result (negative on failure).
    template <typename Call>
    auto Run(Call&& call) -> decltype(call()) {
        if (!ok()) return -1;
        errno = 0;
        const auto result = call();
        if (result < 0) Fail();
        return result;
    }
    // Keeps `text` as the failure, unless an earlier one is kept.
    void Fail(const std::string& text);

    // Files are made in memory, and their bytes written by the caller, so
    // that a failed write (a full disk) is the caller's to report: the
    // library, whose close of a file it could not flush leaves it in a
    // state that fails again at exit, never meets one.
    //
    // A new file; `size` is about what it will hold, so that its memory
    // grows seldom.
    H5Handle CreateInMemory(std::size_t size);
    // A file's bytes, opened to be written to, with room for `growth` more.
    H5Handle OpenInMemory(const std::string& bytes, std::size_t growth);
    // The bytes of a file made or opened in memory, with all written to it.
    std::string Image(hid_t file);
    // A group made anew; its links and attributes keep their order.
    H5Handle NewGroup(hid_t parent, const std::string& name);
    // The group `name` under parent, made when missing (*made says which).
    H5Handle Group(hid_t parent, const std::string& name, bool* made);

    // Scalar attributes; texts are stored as UTF-8 of any length.
    void Text(hid_t object, const std::string& name, const std::string& value);
    void Number(hid_t object, const std::string& name, double value);
    void Number(hid_t object, const std::string& name, std::int32_t value);

    // One-dimensional datasets.
    H5Handle Dataset(hid_t parent, const std::string& name, const std::vector<std::int32_t>& values);
    H5Handle Dataset(hid_t parent, const std::string& name, const std::vector<double>& values);
    H5Handle Texts(hid_t parent, const std::string& name, const std::vector<std::string>& values);

    // The type of the texts: UTF-8 of any length (a char* in memory).
    static H5Handle TextType();

private:
    void Fail();  // from errno, else from the HDF5 library's error stack

    std::string shown_;
    std::string error_;
};

// The server's texts (8-bit characters, Latin-1) as UTF-8.
std::string Utf8(const std::string& latin1);

// Whether `path` is an HDF5 file; false for any other file.
bool IsHdf5File(const std::string& path);

// Whether an open file or group holds a link of that path ("A/1").
bool HoldsLink(hid_t location, const std::string& path);

}  // namespace halvik_cli
