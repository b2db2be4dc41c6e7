// The real type of the effects' formulas: the x87 80-bit extended format (64-bit
// significand, every operation rounded to nearest, ties to even).
//
// On x86 that is the compiler's long double, and `extended` is exactly that type. Where
// long double is another format (WebAssembly has IEEE quadruple, other targets double),
// `extended` is soft_extended, the same arithmetic done in integers, so that the effects
// draw the same pixels there.
//
// soft_extended holds a sign, a 64-bit significand with its top bit set (0 for zero) and
// an exponent of its own width: value = significand x 2^(exponent - 63). It does + - * /,
// comparisons and the conversions from integers and doubles and to double, each rounded
// once to 64 bits as the x87 does. Its exponent does not overflow or underflow where the
// x87's would (the effects' values stay far inside both ranges); infinities and NaN only
// arise from a division by zero, and compare as the x87's do.
#pragma once

#include <bit>  // std::countl_zero
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace demotext {

class soft_extended {
 public:
  constexpr soft_extended() = default;
  constexpr soft_extended(double v) { *this = from_double(v); }  // NOLINT: implicit, exact
  template <typename I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
  constexpr soft_extended(I v) {  // NOLINT: implicit, exact for every 64-bit integer
    neg_ = v < 0;
    const uint64_t m = neg_ ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (m == 0) return;
    const int lead = 63 - std::countl_zero(m);
    mant_ = m << (63 - lead);
    exp_ = lead;
  }

  // Rounded to the nearest double, ties to even.
  constexpr operator double() const {  // NOLINT: implicit, as long double's
    if (kind_ == nan) return std::numeric_limits<double>::quiet_NaN();
    if (kind_ == inf)
      return neg_ ? -std::numeric_limits<double>::infinity()
                  : std::numeric_limits<double>::infinity();
    if (mant_ == 0) return neg_ ? -0.0 : 0.0;
    uint64_t m = mant_ >> 11;
    const uint64_t rest = mant_ & 0x7ff;
    int e = exp_;
    if (rest > 0x400 || (rest == 0x400 && (m & 1))) {
      if (++m == (uint64_t(1) << 53)) {
        m >>= 1;
        ++e;
      }
    }
    if (e > 1023)
      return neg_ ? -std::numeric_limits<double>::infinity()
                  : std::numeric_limits<double>::infinity();
    if (e < -1022) return neg_ ? -0.0 : 0.0;  // below the effects' range
    const uint64_t bits =
        (uint64_t(neg_) << 63) | (uint64_t(e + 1023) << 52) | (m & ((uint64_t(1) << 52) - 1));
    return __builtin_bit_cast(double, bits);
  }

  friend constexpr soft_extended operator-(soft_extended a) {
    a.neg_ = !a.neg_;
    return a;
  }
  friend constexpr soft_extended operator+(soft_extended a, soft_extended b) { return add(a, b); }
  friend constexpr soft_extended operator-(soft_extended a, soft_extended b) { return add(a, -b); }
  friend constexpr soft_extended operator*(soft_extended a, soft_extended b) { return mul(a, b); }
  friend constexpr soft_extended operator/(soft_extended a, soft_extended b) { return div(a, b); }

  friend constexpr bool operator==(soft_extended a, soft_extended b) { return compare(a, b) == 0; }
  friend constexpr bool operator<(soft_extended a, soft_extended b) { return compare(a, b) == -1; }
  friend constexpr bool operator>(soft_extended a, soft_extended b) { return compare(a, b) == 1; }
  friend constexpr bool operator<=(soft_extended a, soft_extended b) {
    const int c = compare(a, b);
    return c == -1 || c == 0;
  }
  friend constexpr bool operator>=(soft_extended a, soft_extended b) {
    const int c = compare(a, b);
    return c == 1 || c == 0;
  }

  // With a plain number on either side the operation is the extended one, as with long
  // double (the number is widened first, exactly).
#define MORV_SOFT_EXTENDED_MIXED(R, op)                                     \
  template <typename N, std::enable_if_t<std::is_arithmetic_v<N>, int> = 0> \
  friend constexpr R operator op(soft_extended a, N b) {                    \
    return a op soft_extended(b);                                           \
  }                                                                         \
  template <typename N, std::enable_if_t<std::is_arithmetic_v<N>, int> = 0> \
  friend constexpr R operator op(N a, soft_extended b) {                    \
    return soft_extended(a) op b;                                           \
  }
  MORV_SOFT_EXTENDED_MIXED(soft_extended, +)
  MORV_SOFT_EXTENDED_MIXED(soft_extended, -)
  MORV_SOFT_EXTENDED_MIXED(soft_extended, *)
  MORV_SOFT_EXTENDED_MIXED(soft_extended, /)
  MORV_SOFT_EXTENDED_MIXED(bool, ==)
  MORV_SOFT_EXTENDED_MIXED(bool, <)
  MORV_SOFT_EXTENDED_MIXED(bool, >)
  MORV_SOFT_EXTENDED_MIXED(bool, <=)
  MORV_SOFT_EXTENDED_MIXED(bool, >=)
#undef MORV_SOFT_EXTENDED_MIXED

  constexpr bool is_nan() const {
    return kind_ == nan;
  }
  constexpr bool is_inf() const {
    return kind_ == inf;
  }
  constexpr bool negative() const {
    return neg_;
  }
  constexpr uint64_t significand() const {
    return mant_;
  }
  constexpr int exponent() const {
    return exp_;
  }

  // The nearest integer, ties to even, for |value| < 2^62; larger values and infinities
  // give INT64_MIN or INT64_MAX by sign, NaN gives INT64_MIN.
  constexpr int64_t nearest_integer() const {
    if (kind_ == nan) return std::numeric_limits<int64_t>::min();
    if (kind_ == inf || (mant_ != 0 && exp_ >= 62))
      return neg_ ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    if (mant_ == 0 || exp_ < -1) return 0;
    const int shift = 63 - exp_;  // 2..64
    uint64_t whole = shift == 64 ? 0 : mant_ >> shift;
    const uint64_t half = uint64_t(1) << (shift - 1);
    const uint64_t rest = shift == 64 ? mant_ : mant_ & ((half << 1) - 1);
    if (rest > half || (rest == half && (whole & 1))) ++whole;
    return neg_ ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole);
  }

 private:
  using u128 = unsigned __int128;
  enum kind_t : uint8_t { finite, inf, nan };

  static constexpr soft_extended from_double(double v) {
    const uint64_t bits = __builtin_bit_cast(uint64_t, v);
    soft_extended r;
    r.neg_ = (bits >> 63) != 0;
    const int e = int((bits >> 52) & 0x7ff);
    const uint64_t frac = bits & ((uint64_t(1) << 52) - 1);
    if (e == 0x7ff) {
      r.kind_ = frac != 0 ? nan : inf;
      return r;
    }
    if (e == 0) {  // zero or a subnormal double, normal here
      if (frac == 0) return r;
      const int lead = 63 - std::countl_zero(frac);
      r.mant_ = frac << (63 - lead);
      r.exp_ = lead - 1074;
      return r;
    }
    r.mant_ = ((uint64_t(1) << 52) | frac) << 11;
    r.exp_ = e - 1023;
    return r;
  }

  // v x 2^(e - 127), v != 0, with `sticky` set when nonzero bits lay below v: rounded to
  // 64 bits.
  static constexpr soft_extended round(bool neg, u128 v, int e, bool sticky) {
    const int lead = 127 - (uint64_t(v >> 64) != 0 ? std::countl_zero(uint64_t(v >> 64))
                                                   : 64 + std::countl_zero(uint64_t(v)));
    v <<= (127 - lead);
    e -= 127 - lead;
    uint64_t m = uint64_t(v >> 64);
    const uint64_t low = uint64_t(v);
    const bool guard = (low >> 63) != 0;
    sticky = sticky || (low << 1) != 0;
    if (guard && (sticky || (m & 1))) {
      if (++m == 0) {
        m = uint64_t(1) << 63;
        ++e;
      }
    }
    soft_extended r;
    r.neg_ = neg;
    r.mant_ = m;
    r.exp_ = e;
    return r;
  }

  static constexpr soft_extended special(kind_t k, bool neg) {
    soft_extended r;
    r.kind_ = k;
    r.neg_ = neg;
    return r;
  }

  static constexpr soft_extended add(soft_extended a, soft_extended b) {
    if (a.kind_ == nan || b.kind_ == nan) return special(nan, false);
    if (a.kind_ == inf || b.kind_ == inf) {
      if (a.kind_ == inf && b.kind_ == inf && a.neg_ != b.neg_) return special(nan, true);
      return a.kind_ == inf ? a : b;
    }
    if (b.mant_ == 0) {
      if (a.mant_ == 0) a.neg_ = a.neg_ && b.neg_;  // -0 + -0 = -0, else +0
      return a;
    }
    if (a.mant_ == 0) return b;
    if (a.exp_ < b.exp_ || (a.exp_ == b.exp_ && a.mant_ < b.mant_)) {
      const soft_extended t = a;
      a = b;
      b = t;
    }
    // |a| >= |b|: a's significand in the upper half, b's aligned below it.
    const u128 big = u128(a.mant_) << 64;
    const int d = a.exp_ - b.exp_;
    u128 small = 0;
    bool sticky = false;
    if (d < 128) {
      const u128 full = u128(b.mant_) << 64;
      small = d == 0 ? full : full >> d;
      sticky = d != 0 && (full << (128 - d)) != 0;
    } else {
      sticky = true;
    }
    if (a.neg_ == b.neg_) {
      u128 sum = big + small;
      int e = a.exp_;
      if (sum < big) {  // carried out of 128 bits
        sticky = sticky || (sum & 1) != 0;
        sum = (sum >> 1) | (u128(1) << 127);
        ++e;
      }
      return round(a.neg_, sum, e, sticky);
    }
    // Subtraction: a sticky remainder below `small` borrows from the difference.
    u128 diff = big - small;
    if (diff == 0 && !sticky) return soft_extended();  // x - x = +0
    if (sticky) {
      // The true difference lies strictly between diff - 1 and diff: keep diff - 1 with the
      // sticky flag, which rounds the same way as the exact value.
      --diff;
    }
    return round(a.neg_, diff, a.exp_, sticky);
  }

  static constexpr soft_extended mul(soft_extended a, soft_extended b) {
    const bool neg = a.neg_ != b.neg_;
    if (a.kind_ == nan || b.kind_ == nan) return special(nan, false);
    if (a.kind_ == inf || b.kind_ == inf) {
      if ((a.kind_ == finite && a.mant_ == 0) || (b.kind_ == finite && b.mant_ == 0))
        return special(nan, true);
      return special(inf, neg);
    }
    if (a.mant_ == 0 || b.mant_ == 0) {
      soft_extended z;
      z.neg_ = neg;
      return z;
    }
    // The product of two 64-bit significands, exact in 128 bits: bit 127 or 126 leads.
    return round(neg, u128(a.mant_) * b.mant_, a.exp_ + b.exp_ + 1, false);
  }

  static constexpr soft_extended div(soft_extended a, soft_extended b) {
    const bool neg = a.neg_ != b.neg_;
    if (a.kind_ == nan || b.kind_ == nan) return special(nan, false);
    if (a.kind_ == inf) return b.kind_ == inf ? special(nan, true) : special(inf, neg);
    if (b.kind_ == inf) {
      soft_extended z;
      z.neg_ = neg;
      return z;
    }
    if (b.mant_ == 0) return a.mant_ == 0 ? special(nan, true) : special(inf, neg);
    if (a.mant_ == 0) {
      soft_extended z;
      z.neg_ = neg;
      return z;
    }
    // (ma x 2^64) / mb lies in (2^63, 2^65): 64 or 65 quotient bits. Two more bits come
    // from the remainder, and whatever is left is sticky.
    const u128 n = u128(a.mant_) << 64;
    u128 q = n / b.mant_;
    u128 r = n % b.mant_;
    q <<= 2;
    r <<= 2;  // r < 2^64, so 4r fits
    q |= r / b.mant_;
    r %= b.mant_;
    // q = quotient x 2^66 / 2^64 with 66 or 67 bits; bit 0 of q is worth 2^-66 of ma/mb x 2^64.
    return round(neg, q, a.exp_ - b.exp_ + 127 - 66, r != 0);
  }

  // -1, 0, 1, or 2 when unordered (a NaN).
  static constexpr int compare(soft_extended a, soft_extended b) {
    if (a.kind_ == nan || b.kind_ == nan) return 2;
    const int sa = a.sign_class(), sb = b.sign_class();
    if (sa != sb) return sa < sb ? -1 : 1;
    if (sa == 0) return 0;
    // Same sign, both nonzero: compare magnitudes, then flip for negatives.
    int mag = 0;
    if (a.kind_ == inf || b.kind_ == inf) {
      mag = a.kind_ == b.kind_ ? 0 : (a.kind_ == inf ? 1 : -1);
    } else if (a.exp_ != b.exp_) {
      mag = a.exp_ < b.exp_ ? -1 : 1;
    } else if (a.mant_ != b.mant_) {
      mag = a.mant_ < b.mant_ ? -1 : 1;
    }
    return sa < 0 ? -mag : mag;
  }
  constexpr int sign_class() const {
    if (kind_ == finite && mant_ == 0) return 0;
    return neg_ ? -1 : 1;
  }

  uint64_t mant_ = 0;
  int32_t exp_ = 0;
  bool neg_ = false;
  kind_t kind_ = finite;
};

// The nearest integer, ties to even (the x87's default rounding), of a value well inside
// the 64-bit range.
inline int64_t nearest_integer(long double v) {
  return std::llrint(v);
}
inline int64_t nearest_integer(const soft_extended& v) {
  return v.nearest_integer();
}

#if defined(__x86_64__) || defined(__i386__)
static_assert(std::numeric_limits<long double>::digits == 64,
              "x86 builds take the hardware's x87 extended format");
using extended = long double;
#else
using extended = soft_extended;
#endif

}  // namespace demotext
