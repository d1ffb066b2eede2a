#include "npy_format.h"

#include <bit>
#include <cstring>
#include <utility>

namespace halvik_cli {
namespace {

// The magic, the version, the header's length, and a Python literal that
// names the type and the shape, padded with blanks to a multiple of 64
// bytes so that the data that follow are aligned.
std::string Header(const char* descr, std::size_t count) {
    std::string dict =
        std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': (" + std::to_string(count) + ",), }";
    constexpr std::size_t kPrefix = 10, kAlign = 64;
    const std::size_t padded = (kPrefix + dict.size() + 1 + kAlign - 1) / kAlign * kAlign;
    dict.append(padded - kPrefix - dict.size() - 1, ' ');
    dict += '\n';
    const auto length = static_cast<std::uint16_t>(dict.size());
    std::string header("\x93NUMPY\x01\x00", 8);
    header += static_cast<char>(length & 0xFF);
    header += static_cast<char>(length >> 8);
    return header + dict;
}

template <typename T>
std::string File(const char* descr, const std::vector<T>& values) {
    std::string out = Header(descr, values.size());
    const std::size_t start = out.size();
    out.resize(start + values.size() * sizeof(T));
    char* data = out.data() + start;
    if (!values.empty()) std::memcpy(data, values.data(), values.size() * sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            char* value = data + i * sizeof(T);
            for (std::size_t b = 0; b < sizeof(T) / 2; ++b) std::swap(value[b], value[sizeof(T) - 1 - b]);
        }
    }
    return out;
}

}  // namespace

std::string NpyFile(const std::vector<std::int32_t>& values) { return File("<i4", values); }

std::string NpyFile(const std::vector<double>& values) { return File("<f8", values); }

}  // namespace halvik_cli
