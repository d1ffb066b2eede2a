// Decimal to binary by exact halving and doubling of the decimal digits:
// the number is scaled by powers of two into [0.5, 1), then 53 bits are
// shifted out and rounded. Exact whatever the digit count; ordinary short
// inputs take the fast path of one exact multiply or divide.
#include "parse/decimal_number.h"

#include <cfloat>
#include <cstring>
#include <limits>

namespace halvik::parse {
namespace {

constexpr unsigned kMaxShift = 60;  // 10 * 2^60 still fits 64 bits
constexpr int kMantissaBits = 52;
constexpr int kExponentBias = 1023;
constexpr std::uint64_t kFastMantissaLimit = std::uint64_t{1} << 53;

// Bits to shift by when `point` digits stand before the decimal point: moves
// the number towards [0.5, 1) without passing it.
int ShiftForPoint(std::int32_t point) {
    constexpr int kTable[] = {1, 3, 6, 9, 13, 16, 19, 23, 26};
    return point < 9 ? kTable[point] : 27;
}

void Trim(DecimalNumber& x) {
    while (x.count > 0 && x.digits[x.count - 1] == 0) --x.count;
    if (x.count == 0) x.point = 0;
}

// x = x / 2^k, k <= kMaxShift, in place (the write index trails the read).
void HalveBy(DecimalNumber& x, unsigned k) {
    std::int32_t read = 0;
    std::int32_t write = 0;
    std::uint64_t acc = 0;
    while ((acc >> k) == 0) {
        if (read < x.count) {
            acc = acc * 10 + x.digits[read];
        } else if (acc == 0) {
            x.count = 0;
            x.point = 0;
            return;
        } else {
            acc *= 10;
        }
        ++read;
    }
    x.point -= read - 1;
    const std::uint64_t mask = (std::uint64_t{1} << k) - 1;
    for (; read < x.count; ++read) {
        x.digits[write++] = static_cast<std::uint8_t>(acc >> k);
        acc = (acc & mask) * 10 + x.digits[read];
    }
    while (acc > 0) {
        const auto digit = static_cast<std::uint8_t>(acc >> k);
        acc = (acc & mask) * 10;
        if (write < kDecimalDigits) {
            x.digits[write++] = digit;
        } else if (digit != 0) {
            x.truncated = true;
        }
    }
    x.count = write;
    Trim(x);
}

// x = x * 2^k, k <= kMaxShift; the product is built right to left aside.
void DoubleBy(DecimalNumber& x, unsigned k) {
    constexpr std::int32_t kRoom = kDecimalDigits + 20;  // 2^60 adds 19 digits
    std::uint8_t product[kRoom];
    std::int32_t write = kRoom;
    std::uint64_t acc = 0;
    for (std::int32_t read = x.count - 1; read >= 0; --read) {
        acc += static_cast<std::uint64_t>(x.digits[read]) << k;
        product[--write] = static_cast<std::uint8_t>(acc % 10);
        acc /= 10;
    }
    for (; acc > 0; acc /= 10) product[--write] = static_cast<std::uint8_t>(acc % 10);
    const std::int32_t produced = kRoom - write;
    const std::int32_t kept = produced < kDecimalDigits ? produced : kDecimalDigits;
    for (std::int32_t i = kept; i < produced; ++i) {
        if (product[write + i] != 0) x.truncated = true;
    }
    std::memcpy(x.digits, product + write, static_cast<std::size_t>(kept));
    x.point += produced - x.count;
    x.count = kept;
    Trim(x);
}

// x = x * 2^shift (shift may be negative).
void Shift(DecimalNumber& x, int shift) {
    while (x.count > 0 && shift != 0) {
        const unsigned step = static_cast<unsigned>(shift > 0 ? shift : -shift);
        const unsigned bits = step < kMaxShift ? step : kMaxShift;
        if (shift > 0) {
            DoubleBy(x, bits);
            shift -= static_cast<int>(bits);
        } else {
            HalveBy(x, bits);
            shift += static_cast<int>(bits);
        }
    }
}

// Whether rounding x at digit `at` (the first dropped digit) goes up.
bool RoundsUp(const DecimalNumber& x, std::int32_t at) {
    if (at < 0 || at >= x.count) return false;
    if (x.digits[at] == 5 && at + 1 == x.count) {
        // Exactly half, unless digits were lost: then a little more.
        if (x.truncated) return true;
        return at > 0 && x.digits[at - 1] % 2 != 0;
    }
    return x.digits[at] >= 5;
}

// x rounded to the nearest integer, half to even; x is below 2^54 here.
std::uint64_t RoundedInteger(const DecimalNumber& x) {
    std::uint64_t n = 0;
    std::int32_t i = 0;
    for (; i < x.point && i < x.count; ++i) n = n * 10 + x.digits[i];
    for (; i < x.point; ++i) n *= 10;
    return RoundsUp(x, x.point) ? n + 1 : n;
}

double FromBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double Assemble(std::uint64_t mantissa, int exponent) {
    const std::uint64_t fraction = mantissa & ((std::uint64_t{1} << kMantissaBits) - 1);
    return FromBits(fraction | (static_cast<std::uint64_t>(exponent + kExponentBias) << kMantissaBits));
}

// One exact multiply or divide is correctly rounded when the digits fit 53
// bits and the power of ten is exact; needs strict double evaluation.
bool TryFastPath(const DecimalNumber& x, double* value) {
#if defined(FLT_EVAL_METHOD) && (FLT_EVAL_METHOD == 0 || FLT_EVAL_METHOD == 1)
    constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (x.truncated || x.count > 19) return false;
    std::uint64_t digits = 0;
    for (std::int32_t i = 0; i < x.count; ++i) digits = digits * 10 + x.digits[i];
    const std::int32_t power = x.point - x.count;
    if (digits > kFastMantissaLimit || power < -22 || power > 22) return false;
    const auto mantissa = static_cast<double>(digits);
    *value = power >= 0 ? mantissa * kPowers[power] : mantissa / kPowers[-power];
    return true;
#else
    (void)x;
    (void)value;
    return false;
#endif
}

}  // namespace

double DecimalToDouble(DecimalNumber& x) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    double fast = 0.0;
    Trim(x);
    if (x.count == 0) return 0.0;
    if (TryFastPath(x, &fast)) return fast;
    if (x.point > 310) return kInfinity;
    if (x.point < -330) return 0.0;
    int exponent = 0;
    while (x.point > 0) {
        const int n = ShiftForPoint(x.point);
        Shift(x, -n);
        exponent += n;
    }
    while (x.point < 0 || (x.point == 0 && x.digits[0] < 5)) {
        const int n = ShiftForPoint(-x.point);
        Shift(x, n);
        exponent -= n;
    }
    --exponent;  // [0.5, 1) x 2^(e+1) is [1, 2) x 2^e
    if (exponent < 1 - kExponentBias) {  // subnormal: keep the minimum exponent
        const int n = 1 - kExponentBias - exponent;
        Shift(x, -n);
        exponent += n;
    }
    if (exponent > kExponentBias) return kInfinity;
    Shift(x, kMantissaBits + 1);
    std::uint64_t mantissa = RoundedInteger(x);
    if (mantissa == std::uint64_t{2} << kMantissaBits) {  // rounding carried out
        mantissa >>= 1;
        if (++exponent > kExponentBias) return kInfinity;
    }
    if ((mantissa & (std::uint64_t{1} << kMantissaBits)) == 0) exponent = -kExponentBias;
    return Assemble(mantissa, exponent);
}

}  // namespace halvik::parse
