// simd.h - four-lane double arithmetic for the hot loops of the core (GCC/Clang vector
// extensions; a lane rounds as the scalar operation would), the exponential and logistic on
// four lanes, and the switch between a plain build of a kernel and one compiled for AVX2 with
// fused multiply-adds (GCC; see below for Clang) on the processors that have them (there
// a*b + c rounds once, so the two builds agree up to rounding). Kernels are written once as an
// inline body that both wrappers instantiate. Defining QX_PLAIN_KERNELS at compile time leaves
// only the plain build.
#ifndef QX_NET_SIMD_H
#define QX_NET_SIMD_H

#include <cmath>
#include <cstring>
#include "../frame/host.h"

namespace qx {

#define QX_INLINE inline __attribute__((always_inline))

// GCC fuses a*b + c in the AVX2 build (and on processors whose base instruction set has fused
// multiply-adds) wherever it meets one, across the operators below and across statements, so
// that a lane and the scalar code that does its sum elsewhere round alike. Clang would fuse only
// within one expression of built-in operators, a lane's sum then rounding otherwise than the
// same sum in scalar code; in Clang's builds of the four-lane code nothing is fused.
#if defined(__clang__)
#pragma clang fp contract(off)
#endif

// The native 32-byte vectors live only inside v4d and v4l: a function that takes or returns
// one by value has a calling convention that changes with AVX, a struct that holds one (taken
// by reference) has not, so the plain and AVX2 builds share these helpers as they are.
typedef double n4d __attribute__((vector_size(32)));
typedef long long n4l __attribute__((vector_size(32)));
typedef unsigned long long n4u __attribute__((vector_size(32)));
typedef int v4i __attribute__((vector_size(16)));
typedef float v4f __attribute__((vector_size(16)));

// Four doubles; lane i reads and writes as v[i].
struct v4d {
    n4d n;
    QX_INLINE double operator[](int i) const { return n[i]; }
    QX_INLINE double &operator[](int i) { return reinterpret_cast<double *>(&n)[i]; }
};

// Four 64-bit lanes: lane-wise masks (all ones or all zeros) and integers.
struct v4l {
    n4l n;
    QX_INLINE long long operator[](int i) const { return n[i]; }
};

// Lane-wise arithmetic; a double operand is broadcast to the four lanes.
#define QX_LANEWISE(op)                                                                 \
    QX_INLINE v4d operator op(const v4d &a, const v4d &b) { return v4d{a.n op b.n}; }   \
    QX_INLINE v4d operator op(const v4d &a, double b) { return v4d{a.n op b}; }         \
    QX_INLINE v4d operator op(double a, const v4d &b) { return v4d{a op b.n}; }
QX_LANEWISE(+)
QX_LANEWISE(-)
QX_LANEWISE(*)
QX_LANEWISE(/)
#undef QX_LANEWISE

QX_INLINE v4d operator-(const v4d &a) { return v4d{-a.n}; }

// Lane-wise comparisons, true lanes all ones.
#define QX_COMPARE(op)                                                                  \
    QX_INLINE v4l operator op(const v4d &a, const v4d &b) { return v4l{a.n op b.n}; }   \
    QX_INLINE v4l operator op(const v4d &a, double b) { return v4l{a.n op b}; }
QX_COMPARE(<)
QX_COMPARE(>)
#undef QX_COMPARE

QX_INLINE v4l operator|(const v4l &a, const v4l &b) { return v4l{a.n | b.n}; }

// Unrolls the loop that follows over the few cases of a block, so that their values stay in
// registers (GCC 8 on and Clang know the pragma; elsewhere the loop is left as it is).
#if defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 8)
#define QX_UNROLL _Pragma("GCC unroll 4")
#else
#define QX_UNROLL
#endif

// The AVX2 build exists on x86-64 under GCC and Clang, except on Windows, whose compilers do
// not keep the stack aligned to 32 bytes for spilled AVX registers, and except when
// QX_PLAIN_KERNELS asks for the plain build alone.
// Where the AVX2 build exists, so does the 512-bit one of the kernels that have it
// (lanes8.h), for the processors with AVX-512 (foundation, double and quadword, vector
// length extensions).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32) && \
    !defined(QX_PLAIN_KERNELS)
#define QX_AVX2_BUILD 1
#define QX_AVX2 __attribute__((target("avx2,fma")))
#define QX_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma")))
inline bool cpu_has_avx2() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
inline bool cpu_has_avx512() {
    return cpu_has_avx2() && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
}
#else
#define QX_AVX2_BUILD 0
#define QX_AVX2
#define QX_AVX512
inline bool cpu_has_avx2() { return false; }
inline bool cpu_has_avx512() { return false; }
#endif

// Whether the dispatchers take a build: the processor runs it and settings.widest_build
// (qx_kernel_build) allows it.
inline bool use_avx2() { return settings.widest_build >= BUILD_AVX2 && cpu_has_avx2(); }
inline bool use_avx512() { return settings.widest_build >= BUILD_AVX512 && cpu_has_avx512(); }

// Four copies of a (for constants: a variable is better broadcast as v * a, which inlines
// into either build as one broadcast).
QX_INLINE v4d splat(double a) { return v4d{n4d{a, a, a, a}}; }

// Unaligned loads and stores of four doubles.
QX_INLINE v4d load4(const double *p) {
    v4d v;
    std::memcpy(&v.n, p, sizeof v.n);
    return v;
}

QX_INLINE void store4(double *p, const v4d &v) { std::memcpy(p, &v.n, sizeof v.n); }

// Four floats, widened exactly.
QX_INLINE v4d widen4(const float *p) {
    v4f v;
    std::memcpy(&v, p, sizeof v);
    return v4d{__builtin_convertvector(v, n4d)};
}

// The mask of the nonzero ones among four ints.
QX_INLINE v4l nonzero4(const int *p) {
    v4i v;
    std::memcpy(&v, p, sizeof v);
    return v4l{__builtin_convertvector(v != 0, n4l)};
}

// Lane-wise mask ? a : b, the mask from a lane-wise comparison (all ones or all zeros).
QX_INLINE v4d select4(const v4l &mask, const v4d &a, const v4d &b) {
    const n4l bits = (mask.n & reinterpret_cast<n4l>(a.n)) | (~mask.n & reinterpret_cast<n4l>(b.n));
    return v4d{reinterpret_cast<n4d>(bits)};
}

// The lanes (i0, i1, i2, i3) of the eight lanes of a then b.
#if defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 12)
#define QX_SHUFFLE(a, b, i0, i1, i2, i3) v4d{__builtin_shufflevector((a).n, (b).n, i0, i1, i2, i3)}
#else
#define QX_SHUFFLE(a, b, i0, i1, i2, i3) v4d{__builtin_shuffle((a).n, (b).n, n4l{i0, i1, i2, i3})}
#endif

// c ? a : b for scalars by masking the bits, so that no branch depends on c (for conditions
// that follow no pattern, such as the status of consecutive cases).
QX_INLINE double pick(bool c, double a, double b) {
    unsigned long long ua, ub;
    std::memcpy(&ua, &a, sizeof ua);
    std::memcpy(&ub, &b, sizeof ub);
    const unsigned long long m = 0ULL - static_cast<unsigned long long>(c);
    const unsigned long long u = (ua & m) | (ub & ~m);
    double r;
    std::memcpy(&r, &u, sizeof r);
    return r;
}

// The pieces of e^x = 2^k e^r for |x| <= 746: k the nearest integer to x / ln 2, r = x - k
// ln 2 with ln 2 split in a 32-bit head and a tail (k ln2_hi is exact), |r| <= 0.35, and
// e^r = (q + p) / (q - p) with p = r P(r^2), q = Q(r^2), the rational approximation of
// degree (5, 6) that Cody and Waite give for the exponential. From here to the lane-wise
// exponential and logistic, native vectors of any width D (64-bit integer lanes I, unsigned
// U), handed out through references, so that the four lanes here and the eight of lanes8.h
// compute each lane alike.
template <typename D, typename I> QX_INLINE void exp_parts(const D &x, I &k, D &p, D &q) {
    const D shifter = D{} + 0x1.8p52;
    const D t = x * 0x1.71547652b82fep0 + shifter;
    const D kd = t - shifter;
    D r = x - kd * 0x1.62e42fee00000p-1;
    r = r - kd * 0x1.a39ef35793c76p-33;
    const D z = r * r;
    p = r * ((1.26177193074810590878e-4 * z + 3.02994407707441961300e-2) * z +
             9.99999999999999999910e-1);
    q = ((3.00198505138664455042e-6 * z + 2.52448340349684104192e-3) * z +
         2.27265548208155028766e-1) * z + 2.00000000000000000009e0;
    k = reinterpret_cast<I>(t) - reinterpret_cast<I>(shifter);
}

// v * 2^k for integer lanes k in the normal range (the exponent bits shifted as unsigned).
template <typename D, typename I, typename U>
QX_INLINE void scale_by_power_of_two(D &v, const I &k) {
    v = v * reinterpret_cast<D>(reinterpret_cast<U>(k + 1023) << 52);
}

// Lane-wise mask ? a : b into out, the mask from a lane-wise comparison.
template <typename D, typename I>
QX_INLINE void select_lanes(const I &mask, const D &a, const D &b, D &out) {
    out = reinterpret_cast<D>((mask & reinterpret_cast<I>(a)) | (~mask & reinterpret_cast<I>(b)));
}

// exp(x) into e, NaN staying NaN: 2^k (1 + 2p / (q - p)) with 2^k applied as 2^k1 2^k2, k1 =
// +-512, so that both factors are normal numbers and a result below the normal range (or
// above it) is rounded once, to a subnormal number, zero (x < -746) or infinity; in the
// normal range the same value as one scaling. Within two units in the last place of the
// correctly rounded value.
template <typename D, typename I, typename U> QX_INLINE void exp_lanes(const D &x, D &e) {
    const D lo = D{} - 746.0, hi = D{} + 710.0;
    D c;
    select_lanes(x > hi, hi, x, c);
    select_lanes(x < lo, lo, c, c);
    I k;
    D p, q;
    exp_parts(c, k, p, q);
    const I k1 = 512 - ((k < 0) & 1024);
    e = 1.0 + 2.0 * p / (q - p);
    scale_by_power_of_two<D, I, U>(e, k1);
    scale_by_power_of_two<D, I, U>(e, k - k1);
}

// logistic(x) into y: 0 below -100, 1 above 100, else 1/(1+exp(-x)), formed with one
// division as (q - p) / ((q - p) + 2^k (q + p)) from the parts of exp(-x); NaN stays NaN.
// Arguments are clamped to [-100, 100] first; at 100 the quotient is 1 exactly.
template <typename D, typename I, typename U> QX_INLINE void logistic_lanes(const D &x, D &y) {
    const D lo = D{} - 100.0, hi = D{} + 100.0;
    const I below = x < lo;
    D c;
    select_lanes(x > hi, hi, x, c);
    select_lanes(below, lo, c, c);
    I k;
    D p, q;
    exp_parts(-c, k, p, q);
    const D d = q - p;
    D e = q + p;
    scale_by_power_of_two<D, I, U>(e, k);
    select_lanes(below, D{}, d / (d + e), y);
}

// log(x) into y for x in the normal range [2^-1022, DBL_MAX] (other lanes are the caller's):
// x = 2^k m with m in [sqrt(2)/2, sqrt(2)), f = m - 1, s = f / (2 + f), and log x = k ln 2 +
// f - (f^2/2 - s (f^2/2 + R(s^2))), R the polynomial of degree 7 in s^2 that fdlibm gives for
// log(1 + f) = 2 atanh(s), ln 2 split in a head and a tail; within one unit in the last place.
template <typename D, typename I> QX_INLINE void log_lanes(const D &x, D &y) {
    const D shifter = D{} + 0x1.8p52;
    const I bits = reinterpret_cast<I>(x);
    I k = (bits >> 52) - 1023;
    D m = reinterpret_cast<D>((bits & 0x000fffffffffffffLL) | 0x3ff0000000000000LL);
    const I big = m > 1.4142135623730951;
    select_lanes(big, m * 0.5, m, m);
    k = k - big;  // a true mask is -1
    const D kd = reinterpret_cast<D>(k + reinterpret_cast<I>(shifter)) - shifter;
    const D f = m - 1.0, s = f / (2.0 + f), z = s * s, w = z * z;
    const D t1 = w * (3.999999999940941908e-01 +
                      w * (2.222219843214978396e-01 + w * 1.531383769920937332e-01));
    const D t2 = z * (6.666666666666735130e-01 +
                      w * (2.857142874366239149e-01 +
                           w * (1.818357216161805012e-01 + w * 1.479819860511658591e-01)));
    const D hfsq = 0.5 * f * f;
    y = kd * 6.93147180369123816490e-01 -
        ((hfsq - (s * (hfsq + (t2 + t1)) + kd * 1.90821492927058770002e-10)) - f);
}

// log_lanes over the L lanes of x, the lanes outside the normal range (zero, negative,
// subnormal, infinite or NaN) from the C library's log.
template <typename V, typename D, typename I, int L> QX_INLINE V log_of_lanes(const V &x) {
    V y;
    log_lanes<D, I>(x.n, y.n);
    const I ok = (x.n >= 0x1p-1022) & (x.n <= 0x1.fffffffffffffp1023);
    for (int b = 0; b < L; b++)
        if (!ok[b]) reinterpret_cast<double *>(&y.n)[b] = std::log(x[b]);
    return y;
}

// exp, logistic and log on four lanes.
QX_INLINE v4d exp4(const v4d &x) {
    v4d e;
    exp_lanes<n4d, n4l, n4u>(x.n, e.n);
    return e;
}

QX_INLINE v4d logistic4(const v4d &x) {
    v4d y;
    logistic_lanes<n4d, n4l, n4u>(x.n, y.n);
    return y;
}

QX_INLINE v4d log4(const v4d &x) { return log_of_lanes<v4d, n4d, n4l, 4>(x); }

// name(v, n): f in place over v[0..n-1], `lanes` values at a time (V, load and store of that
// width); the last partial group is padded with zeros, so a value's result does not depend on
// where it sits.
#define QX_MAP_LANES(name, f, V, lanes, load, store)                                     \
    QX_INLINE void name(double *v, long n) {                                             \
        long i = 0;                                                                      \
        for (; i + lanes <= n; i += lanes) store(v + i, f(load(v + i)));                 \
        if (i == n) return;                                                              \
        double pad[lanes] = {};                                                          \
        for (long l = i; l < n; l++) pad[l - i] = v[l];                                  \
        store(pad, f(load(pad)));                                                        \
        for (long l = i; l < n; l++) v[l] = pad[l - i];                                  \
    }
QX_MAP_LANES(exp_in_place, exp4, v4d, 4, load4, store4)
QX_MAP_LANES(logistic_in_place, logistic4, v4d, 4, load4, store4)
QX_MAP_LANES(log_in_place, log4, v4d, 4, load4, store4)

// y[t] = a + x[t] b and y[t] += x[t] b for t < n, four lanes at a time; the scalar tail rounds
// exactly as the lanes do.
QX_INLINE void set_affine(double *y, double a, const double *x, double b, int n) {
    int t = 0;
    for (; t + 4 <= n; t += 4) store4(y + t, a + load4(x + t) * b);
    for (; t < n; t++) y[t] = a + x[t] * b;
}

QX_INLINE void add_scaled(double *y, const double *x, double b, int n) {
    int t = 0;
    for (; t + 4 <= n; t += 4) store4(y + t, load4(y + t) + load4(x + t) * b);
    for (; t < n; t++) y[t] += x[t] * b;
}

// Defines name(args), which runs body(args) compiled for AVX2 when the processor has it and
// the plain build otherwise (name_plain and, where it exists, name_avx2 are the two builds);
// body is an inline function, so each build gets its own copy.
#if QX_AVX2_BUILD
#define QX_TWO_BUILDS(name, body, params, args)                                         \
    QX_AVX2 void name##_avx2 params { body args; }                                       \
    void name##_plain params { body args; }                                              \
    void name params {                                                                   \
        if (use_avx2()) name##_avx2 args;                                                \
        else name##_plain args;                                                          \
    }
#else
#define QX_TWO_BUILDS(name, body, params, args)                                         \
    void name##_plain params { body args; }                                              \
    void name params { name##_plain args; }
#endif

}  // namespace qx

#endif
