/*
 * Builds HDF5 files in memory and hands back their bytes. A file starts in CreateInMemory or, from
 * existing bytes, in OpenInMemory; groups, attributes and datasets are then added through its
 * handle, and Image returns the finished bytes. H5Handle owns each library id and closes it.
 * Errors are not returned call by call: the writer keeps the first one, and Image gives an empty
 * string if there was any, so a caller must check ok() at the end.
 */
#include "hdf5_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace halvik_cli {
namespace {

// Once per process: the library prints its error stack on every failure
// unless told not to; the writer says what failed in a line of its own.
void Quiet() {
    static const bool quiet = H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr) >= 0;
    (void)quiet;
}

// The innermost description on the library's error stack: the step that
// failed first ("unable to open file", "file write failed ...").
herr_t Innermost(unsigned, const H5E_error2_t* error, void* found) {
    // The walk runs from the API call down to the deepest step and each entry overwrites the last,
    // so the deepest description remains. Returning 0 keeps the walk going.
    if (error->desc != nullptr) *static_cast<std::string*>(found) = error->desc;
    return 0;
}

// One dimension of fixed size. A count of 0 is valid and makes an empty dataset.
H5Handle Space(std::size_t count) {
    const hsize_t dims[1] = {count};
    return H5Handle(H5Screate_simple(1, dims, nullptr), H5Sclose);
}

// Where links and attributes keep the order they were made in, so that a
// reader lists them so (devices, logs, an event's fields).
H5Handle Ordered() {
    H5Handle list(H5Pcreate(H5P_GROUP_CREATE), H5Pclose);
    if (list.valid()) {
        // The library accepts an index on creation order only where the order is tracked, hence
        // both flags.
        H5Pset_link_creation_order(list.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
        H5Pset_attr_creation_order(list.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    }
    return list;
}

}  // namespace

H5Handle& H5Handle::operator=(H5Handle&& other) noexcept {
    // Without this test, assigning a handle to itself would close the id and leave the handle
    // empty.
    if (this != &other) {
        Close();
        // Leaves -1 in other, so its destructor does not close the id that now belongs here.
        id_ = std::exchange(other.id_, -1);
        close_ = other.close_;
    }
    return *this;
}

herr_t H5Handle::Close() {
    if (id_ < 0 || close_ == nullptr) return 0;
    // id_ becomes -1 before the close function runs, so a second Close does nothing and returns 0.
    // The result is passed on because closing a file can itself fail.
    return close_(std::exchange(id_, -1));
}

H5Writer::H5Writer(std::string shown) : shown_(std::move(shown)) { Quiet(); }

void H5Writer::Fail(const std::string& text) {
    // The first error wins: later failures often only follow from it and would hide the cause.
    if (ok()) error_ = text;
}

void H5Writer::Fail() {
    // Saved before anything else, since the calls below may change errno. A system reason such as
    // a full disk is preferred to the library's words, so errno must be 0 before the HDF5 call for
    // this to be right.
    const int error = errno;
    std::string reason;
    if (error != 0) {
        reason = std::strerror(error);
    } else {
        H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, Innermost, &reason);
        if (reason.empty()) reason = "the HDF5 library failed";
    }
    // Comes after the walk, which needs the stack, and keeps these entries out of the next report.
    H5Eclear2(H5E_DEFAULT);
    Fail("cannot write " + shown_ + ": " + reason);
}

namespace {

// Memory grows by whole steps of this, or of the file's expected size.
constexpr std::size_t kLeastGrowth = 1 << 20;
// The name of a file in memory: one that no file on disk can have, since
// the library refuses to open a file's bytes under the name of one there.
constexpr const char* kInMemory = "/dev/null/halvik-in-memory";

}  // namespace

// The order flags go on the file's creation list because the root group is made with the file and
// never passes through Ordered. The 0 given to H5Pset_fapl_core means nothing is written to disk
// on close. An expected size of 300000 still grows by 1048576 bytes a step; 5000000 grows by
// 5000000.
H5Handle H5Writer::CreateInMemory(std::size_t size) {
    const H5Handle creation(Run([] { return H5Pcreate(H5P_FILE_CREATE); }), H5Pclose);
    Run([&] { return H5Pset_link_creation_order(creation.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED); });
    Run([&] { return H5Pset_attr_creation_order(creation.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED); });
    const H5Handle access(Run([] { return H5Pcreate(H5P_FILE_ACCESS); }), H5Pclose);
    Run([&] { return H5Pset_fapl_core(access.get(), std::max(size, kLeastGrowth), 0); });
    return H5Handle(Run([&] { return H5Fcreate(kInMemory, H5F_ACC_TRUNC, creation.get(), access.get()); }), H5Fclose);
}

H5Handle H5Writer::OpenInMemory(const std::string& bytes, std::size_t growth) {
    const H5Handle access(Run([] { return H5Pcreate(H5P_FILE_ACCESS); }), H5Pclose);
    Run([&] { return H5Pset_fapl_core(access.get(), std::max(growth, kLeastGrowth), 0); });
    // The library copies the bytes into the property list, so the caller's string is not changed
    // and need not outlive this call. The cast is there only because the parameter is not const.
    Run([&] { return H5Pset_file_image(access.get(), const_cast<char*>(bytes.data()), bytes.size()); });
    return H5Handle(Run([&] { return H5Fopen(kInMemory, H5F_ACC_RDWR, access.get()); }), H5Fclose);
}

std::string H5Writer::Image(hid_t file) {
    // Flushing first puts data still held in the library's caches into the image. The first
    // H5Fget_file_image call, without a buffer, only asks for the size; the second fills the
    // string.
    Run([&] { return H5Fflush(file, H5F_SCOPE_GLOBAL); });
    const ssize_t size = Run([&] { return H5Fget_file_image(file, nullptr, 0); });
    std::string image(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    Run([&] { return H5Fget_file_image(file, image.data(), image.size()); });
    return ok() ? image : std::string();
}

H5Handle H5Writer::NewGroup(hid_t parent, const std::string& name) {
    const H5Handle list = Ordered();
    return H5Handle(Run([&] { return H5Gcreate2(parent, name.c_str(), H5P_DEFAULT, list.get(), H5P_DEFAULT); }),
                    H5Gclose);
}

// made tells the caller whether the group is new and still needs its attributes. It is false after
// an earlier error. With the default link properties, the groups above the last step of name must
// exist already.
H5Handle H5Writer::Group(hid_t parent, const std::string& name, bool* made) {
    *made = ok() && !HoldsLink(parent, name);
    if (*made) return NewGroup(parent, name);
    return H5Handle(Run([&] { return H5Gopen2(parent, name.c_str(), H5P_DEFAULT); }), H5Gclose);
}

// Strings of variable length marked as UTF-8. The library does not convert, so Latin-1 text must
// go through Utf8 first. Values are passed as C strings and end at their first null byte.
H5Handle H5Writer::TextType() {
    H5Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
    if (type.valid()) {
        H5Tset_size(type.get(), H5T_VARIABLE);
        H5Tset_cset(type.get(), H5T_CSET_UTF8);
    }
    return type;
}

void H5Writer::Text(hid_t object, const std::string& name, const std::string& value) {
    const H5Handle type = TextType();
    const H5Handle space(Run([] { return H5Screate(H5S_SCALAR); }), H5Sclose);
    const H5Handle attribute(
        Run([&] { return H5Acreate2(object, name.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT); }),
        H5Aclose);
    const char* text = value.c_str();
    // For variable-length strings the library expects the address of a char pointer, not the
    // characters themselves.
    Run([&] { return H5Awrite(attribute.get(), type.get(), &text); });
}

// The file type is fixed as little-endian while the value is given in native form, so the bytes
// stored do not depend on the machine. An attribute of that name must not exist yet, or the
// creation fails.
void H5Writer::Number(hid_t object, const std::string& name, double value) {
    const H5Handle space(Run([] { return H5Screate(H5S_SCALAR); }), H5Sclose);
    const H5Handle attribute(
        Run([&] { return H5Acreate2(object, name.c_str(), H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT); }),
        H5Aclose);
    Run([&] { return H5Awrite(attribute.get(), H5T_NATIVE_DOUBLE, &value); });
}

void H5Writer::Number(hid_t object, const std::string& name, std::int32_t value) {
    const H5Handle space(Run([] { return H5Screate(H5S_SCALAR); }), H5Sclose);
    const H5Handle attribute(
        Run([&] { return H5Acreate2(object, name.c_str(), H5T_STD_I32LE, space.get(), H5P_DEFAULT, H5P_DEFAULT); }),
        H5Aclose);
    Run([&] { return H5Awrite(attribute.get(), H5T_NATIVE_INT32, &value); });
}

H5Handle H5Writer::Dataset(hid_t parent, const std::string& name, const std::vector<std::int32_t>& values) {
    // Space calls the library without going through Run, so ok() is asked here.
    const H5Handle space = ok() ? Space(values.size()) : H5Handle();
    H5Handle set(Run([&] {
                     return H5Dcreate2(parent, name.c_str(), H5T_STD_I32LE, space.get(), H5P_DEFAULT, H5P_DEFAULT,
                                       H5P_DEFAULT);
                 }),
                 H5Dclose);
    // Empty values still leave a dataset of length 0, so a reader finds the name; only the write
    // is skipped.
    if (!values.empty()) {
        Run([&] { return H5Dwrite(set.get(), H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()); });
    }
    return set;
}

H5Handle H5Writer::Dataset(hid_t parent, const std::string& name, const std::vector<double>& values) {
    const H5Handle space = ok() ? Space(values.size()) : H5Handle();
    H5Handle set(Run([&] {
                     return H5Dcreate2(parent, name.c_str(), H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT,
                                       H5P_DEFAULT);
                 }),
                 H5Dclose);
    if (!values.empty()) {
        Run([&] { return H5Dwrite(set.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()); });
    }
    return set;
}

H5Handle H5Writer::Texts(hid_t parent, const std::string& name, const std::vector<std::string>& values) {
    const H5Handle type = TextType();
    const H5Handle space = ok() ? Space(values.size()) : H5Handle();
    H5Handle set(Run([&] {
                     return H5Dcreate2(parent, name.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT,
                                       H5P_DEFAULT);
                 }),
                 H5Dclose);
    std::vector<const char*> texts;
    texts.reserve(values.size());
    // Only pointers are collected, so values must stay unchanged until H5Dwrite returns.
    for (const std::string& v : values) texts.push_back(v.c_str());
    if (!texts.empty()) {
        Run([&] { return H5Dwrite(set.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, texts.data()); });
    }
    return set;
}

// Bytes from 0x80 up become two: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. The cast to
// unsigned matters where char is signed. Text that is UTF-8 already would be encoded twice.
std::string Utf8(const std::string& latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

bool IsHdf5File(const std::string& path) {
    // Needed here because no H5Writer may have been made yet. A path that cannot be opened gives a
    // negative result and counts as no HDF5 file.
    Quiet();
    return H5Fis_hdf5(path.c_str()) > 0;
}

bool HoldsLink(hid_t location, const std::string& path) {
    // Each step of the path must exist before the next is asked for.
    std::size_t end = 0;
    while (end != std::string::npos) {
        // For "a/b/c" the steps are "a", "a/b" and then, with end at npos, the whole path.
        // Starting at end + 1 also passes over a leading slash, so "/a/b" begins with "/a".
        end = path.find('/', end + 1);
        const std::string step = path.substr(0, end);
        if (H5Lexists(location, step.c_str(), H5P_DEFAULT) <= 0) return false;
    }
    return true;
}

}  // namespace halvik_cli
