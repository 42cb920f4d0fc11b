// peak_fma.cpp - one core's peak rate of fused multiply-adds on doubles, at 256 and at 512
// bits: a loop of independent accumulators (enough to cover the latency of both FMA pipes)
// a = a * b + c, timed over a few seconds' work. Built and run by bench/kernel_peak.R
// (g++ -O2, no -march: each width is compiled for its own instruction set by attribute);
// prints "width=N gfma=X" per width the processor has, X in 1e9 multiply-adds a second.
#include <chrono>
#include <cstdio>

typedef double d4 __attribute__((vector_size(32)));
typedef double d8 __attribute__((vector_size(64)));

// Accumulators per width: 2 pipes x 4 cycles of latency need 8 in flight; 12 leave slack and
// with b and c fit the 16 registers of AVX2 (AVX-512 has 32: 16 there).
template <typename V, int chains> inline __attribute__((always_inline)) double fma_loop(long reps,
                                                                            double seed) {
    constexpr int lanes = sizeof(V) / sizeof(double);
    V a[chains], b, c;
    for (int l = 0; l < lanes; l++) {
        b[l] = 1.0 - 1e-12 * seed;
        c[l] = 1e-9 * seed;
    }
    for (int k = 0; k < chains; k++) a[k] = b * (1.0 + k * 1e-3);
    for (long i = 0; i < reps; i++) {
#pragma GCC unroll 16
        for (int k = 0; k < chains; k++) a[k] = a[k] * b + c;
    }
    double s = 0.0;
    for (int k = 0; k < chains; k++)
        for (int l = 0; l < lanes; l++) s += a[k][l];
    return s;
}

__attribute__((target("avx2,fma"))) double loop256(long reps, double seed) {
    return fma_loop<d4, 12>(reps, seed);
}

__attribute__((target("avx512f"))) double loop512(long reps, double seed) {
    return fma_loop<d8, 16>(reps, seed);
}

// The best of five timed runs of reps iterations, in 1e9 multiply-adds a second.
template <typename F>
double rate(F loop, long reps, int chains, int lanes, double &sink) {
    double best = 0.0;
    for (int t = 0; t < 5; t++) {
        const auto t0 = std::chrono::steady_clock::now();
        sink += loop(reps, 1.0 + t);
        const double sec =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double g = double(reps) * chains * lanes / sec * 1e-9;
        if (g > best) best = g;
    }
    return best;
}

int main() {
    const long reps = 100000000;  // 1.2e9 or 1.6e9 vector multiply-adds a run
    double sink = 0.0;
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        std::printf("width=256 gfma=%.2f\n", rate(loop256, reps, 12, 4, sink));
    if (__builtin_cpu_supports("avx512f"))
        std::printf("width=512 gfma=%.2f\n", rate(loop512, reps, 16, 8, sink));
    std::printf("sink=%g\n", sink);
    return 0;
}
