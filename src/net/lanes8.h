// lanes8.h - eight-lane double arithmetic for the 512-bit build of the Cox network's kernels
// (wide_forward.cpp, wide_gradient.cpp): the type, its loads and stores, and the exponential,
// logistic and log of simd.h on eight lanes, each lane computed as a lane of the four-lane
// functions is, so that the AVX2 and AVX-512 builds give the same numbers. Only functions
// compiled for AVX-512 (QX_AVX512) call these.
#ifndef QX_NET_LANES8_H
#define QX_NET_LANES8_H

#include "simd.h"
#include "../state/state.h"

namespace qx {

typedef double n8d __attribute__((vector_size(64)));
typedef long long n8l __attribute__((vector_size(64)));
typedef unsigned long long n8u __attribute__((vector_size(64)));
typedef float v8f __attribute__((vector_size(32)));

// Eight doubles; the native vector lives inside, as in v4d.
struct v8d {
    n8d n;
    QX_INLINE double operator[](int i) const { return n[i]; }
};

#define QX_LANEWISE8(op)                                                                \
    QX_INLINE v8d operator op(const v8d &a, const v8d &b) { return v8d{a.n op b.n}; }   \
    QX_INLINE v8d operator op(const v8d &a, double b) { return v8d{a.n op b}; }         \
    QX_INLINE v8d operator op(double a, const v8d &b) { return v8d{a op b.n}; }
QX_LANEWISE8(+)
QX_LANEWISE8(-)
QX_LANEWISE8(*)
#undef QX_LANEWISE8

QX_INLINE v8d load8(const double *p) {
    v8d v;
    std::memcpy(&v.n, p, sizeof v.n);
    return v;
}

QX_INLINE void store8(double *p, const v8d &v) { std::memcpy(p, &v.n, sizeof v.n); }

// d[k] = f[k] for k < n, widened exactly, eight at a time.
QX_INLINE void widen_floats(double *d, const float *f, int n) {
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        v8f v;
        std::memcpy(&v, f + k, sizeof v);
        store8(d + k, v8d{__builtin_convertvector(v, n8d)});
    }
    for (; k < n; k++) d[k] = f[k];
}

QX_INLINE v8d exp8(const v8d &x) {
    v8d e;
    exp_lanes<n8d, n8l, n8u>(x.n, e.n);
    return e;
}

QX_INLINE v8d logistic8(const v8d &x) {
    v8d y;
    logistic_lanes<n8d, n8l, n8u>(x.n, y.n);
    return y;
}

QX_MAP_LANES(exp_in_place8, exp8, v8d, 8, load8, store8)
QX_INLINE v8d log8(const v8d &x) { return log_of_lanes<v8d, n8d, n8l, 8>(x); }

QX_MAP_LANES(logistic_in_place8, logistic8, v8d, 8, load8, store8)
QX_MAP_LANES(log_in_place8, log8, v8d, 8, load8, store8)

// v as it stands, rounded: the compiler may not fuse the operations that formed it into the
// one that reads it (an empty assembly statement that takes and gives back the register).
// Clang fuses nothing in these builds (simd.h), so there it has nothing to do.
QX_INLINE void keep_rounded(v4d &v) {
#if QX_AVX2_BUILD && !defined(__clang__)
    __asm__("" : "+x"(v.n));
#else
    (void)v;
#endif
}

// Starts fetching into the cache the inputs and hidden outputs of `count` cases of the
// blocked case arrays from case i (n inputs, L hidden lanes), the hidden outputs for writing
// when `write` is set: the kernels ask for the next cases' data while they work on these.
QX_INLINE void prefetch_cases(const CaseArrays &arrays, int n, int L, long i, int count,
                              bool write) {
    const char *x = reinterpret_cast<const char *>(arrays.case_inputs + i * n);
    const char *h = reinterpret_cast<const char *>(arrays.case_hidden + i * L);
    for (long o = 0; o < 4L * n * count; o += 64) __builtin_prefetch(x + o);
    if (write)
        for (long o = 0; o < 8L * L * count; o += 64) __builtin_prefetch(h + o, 1);
    else
        for (long o = 0; o < 8L * L * count; o += 64) __builtin_prefetch(h + o);
}

// The same names on both widths, for the kernels written once over the width.
QX_INLINE void load_lanes(v4d &v, const double *p) { v = load4(p); }
QX_INLINE void load_lanes(v8d &v, const double *p) { v = load8(p); }
QX_INLINE void store_lanes(double *p, const v4d &v) { store4(p, v); }
QX_INLINE void store_lanes(double *p, const v8d &v) { store8(p, v); }
QX_INLINE v4d logistic_of(const v4d &x) { return logistic4(x); }
QX_INLINE v8d logistic_of(const v8d &x) { return logistic8(x); }

}  // namespace qx

#endif
