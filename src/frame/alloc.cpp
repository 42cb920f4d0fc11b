// alloc.cpp - vectors and row-pointer matrices of one to five levels on R's zero-filling
// allocator. A shape is a spine of pointers over one contiguous block per level: row i of a
// matrix is data + i (nc + 1), and the data of the whole shape is one block, so a shape costs
// as many requests as it has levels, whatever its sizes. A shape being built sits in the
// build slot until it is complete, so that what a build obtained is released by
// release_work both when a request returns null (the allocator stops through fatal_error with
// its message) and when R's allocator raises its own error part way. Every block starts on a
// cache line, the address R's allocator gave kept just before it for the release.
#include <cstdint>
#include <R.h>
#include <Rinternals.h>
#include "alloc.h"
#include "host.h"

namespace qx {

BuildSlot build_slot;

namespace {

// The cache line the blocks start on: threads writing the neighbouring slices of a block
// (each its own scratch or sums) then share no line whenever a slice spans whole lines.
constexpr size_t cache_line = 64;

// Releases a block of counted_calloc through the address R's allocator gave it.
void release_block(void *v) {
    if (v) R_chk_free(static_cast<void **>(v)[-1]);
}

// One zero-filled block of count elements of the given size (one for none, so that the first
// entry of an empty spine reads as null when the shape is released), or null.
void *block(long count, size_t size) {
    return counted_calloc(count, size);
}

// Puts the spine just obtained into the build slot.
void start_build(int shape, void *spine) {
    build_slot.build_shape = shape;
    build_slot.build_spine = spine;
}

// Hands the completed shape to the caller; the build slot is empty again.
template <typename T> T finish_build(T m) {
    build_slot.build_shape = BUILD_NONE;
    build_slot.build_spine = nullptr;
    return m;
}

// The level below a spine of `rows` entries, each entry owning `width` elements of the block
// `below`: spine[i] = below + i * width.
template <typename T> void point_rows(T **spine, long rows, T *below, long width) {
    for (long i = 0; i < rows; i++) spine[i] = below + i * width;
}

// Releases a shape of `levels` pointer levels from its spine: each level's block is reached
// through the first entry of the level above it (null where the build stopped).
void release_levels(void *spine, int levels) {
    if (!spine) return;
    void *blocks[6] = {spine};
    for (int l = 1; l <= levels && blocks[l - 1]; l++)
        blocks[l] = *static_cast<void **>(blocks[l - 1]);
    for (int l = levels; l >= 0; l--)
        release_block(blocks[l]);
}

}  // namespace

void *counted_calloc(long count, size_t size) {
    if (count == 0) count = 1;
    settings.requested += static_cast<double>(count) * static_cast<double>(size);
    if (count < 0 || static_cast<size_t>(count) > (SIZE_MAX - cache_line) / (size ? size : 1))
        return R_chk_calloc(static_cast<size_t>(count), size);  // R's error: never returns
    char *raw = static_cast<char *>(R_chk_calloc(static_cast<size_t>(count) * size + cache_line, 1));
    if (!raw) return nullptr;
    // R's allocator aligns to at least a pointer, so the gap before the line holds one
    char *v = raw + cache_line - reinterpret_cast<uintptr_t>(raw) % cache_line;
    reinterpret_cast<void **>(v)[-1] = raw;
    return v;
}

void release_build() {
    void *m = build_slot.build_spine;
    const int shape = build_slot.build_shape;
    build_slot.build_shape = BUILD_NONE;
    build_slot.build_spine = nullptr;
    switch (shape) {
    case BUILD_MATRIX:
    case BUILD_DMATRIX:
    case BUILD_LMATRIX: release_levels(m, 1); break;
    case BUILD_D3MATRIX: release_levels(m, 2); break;
    case BUILD_D4MATRIX: release_levels(m, 3); break;
    case BUILD_D5MATRIX: release_levels(m, 4); break;
    default: break;
    }
}

void free_vect(void *v) {
    release_block(v);
}

double *vect(int n) {
    double *v = static_cast<double *>(block(n, sizeof(double)));
    if (!v) fatal_error("allocation failure in vect()");
    return v;
}

float *fvect(int n) {
    float *v = static_cast<float *>(block(n, sizeof(float)));
    if (!v) fatal_error("allocation failure in vect()");
    return v;
}

int *ivect(int n) {
    int *v = static_cast<int *>(block(n, sizeof(int)));
    if (!v) fatal_error("allocation failure in ivect()");
    return v;
}

float **matrix(int nr, int nc) {
    float **m = static_cast<float **>(block(nr + 1, sizeof(float *)));
    if (!m) fatal_error("allocation failure 1 in matrix()");
    start_build(BUILD_MATRIX, m);
    const long rows = nr + 1L, width = nc + 1L;
    if (rows < 1) return finish_build(m);
    float *data = static_cast<float *>(block(rows * width, sizeof(float)));
    if (!data) fatal_error("allocation failure 2 in matrix()");
    point_rows(m, rows, data, width);
    return finish_build(m);
}

double **dmatrix(int nr, int nc) {
    if (nr < 0 || nc < 0) fatal_error("allocation failure 0 in dmatrix()");
    double **m = static_cast<double **>(block(nr + 1, sizeof(double *)));
    if (!m) fatal_error("allocation failure 1 in dmatrix()");
    start_build(BUILD_DMATRIX, m);
    const long rows = nr + 1L, width = nc + 1L;
    double *data = static_cast<double *>(block(rows * width, sizeof(double)));
    if (!data) fatal_error("allocation failure 2 in dmatrix()");
    point_rows(m, rows, data, width);
    return finish_build(m);
}

double ***d3matrix(int s1, int s2, int s3) {
    if (s1 < 0 || s2 < 0 || s3 < 0) fatal_error("allocation failure 0 in d3matrix()");
    double ***m = static_cast<double ***>(block(s1 + 1, sizeof(double **)));
    if (!m) fatal_error("allocation failure 1 in d3matrix()");
    start_build(BUILD_D3MATRIX, m);
    const long n1 = s1 + 1L, n2 = n1 * (s2 + 1L);
    double **rows = static_cast<double **>(block(n2, sizeof(double *)));
    if (!rows) fatal_error("allocation failure 2 in d3matrix()");
    point_rows(m, n1, rows, s2 + 1L);
    double *data = static_cast<double *>(block(n2 * (s3 + 1L), sizeof(double)));
    if (!data) fatal_error("allocation failure 3 in d3matrix()");
    point_rows(rows, n2, data, s3 + 1L);
    return finish_build(m);
}

double ****d4matrix(int s1, int s2, int s3, int s4) {
    if (s1 < 0 || s2 < 0 || s3 < 0 || s4 < 0) fatal_error("allocation failure 0 in d4matrix()");
    double ****m = static_cast<double ****>(block(s1 + 1, sizeof(double ***)));
    if (!m) fatal_error("allocation failure 1 in d4matrix()");
    start_build(BUILD_D4MATRIX, m);
    const long n1 = s1 + 1L, n2 = n1 * (s2 + 1L), n3 = n2 * (s3 + 1L);
    double ***planes = static_cast<double ***>(block(n2, sizeof(double **)));
    if (!planes) fatal_error("allocation failure 2 in d4matrix()");
    point_rows(m, n1, planes, s2 + 1L);
    double **rows = static_cast<double **>(block(n3, sizeof(double *)));
    if (!rows) fatal_error("allocation failure 3 in d4matrix()");
    point_rows(planes, n2, rows, s3 + 1L);
    double *data = static_cast<double *>(block(n3 * (s4 + 1L), sizeof(double)));
    if (!data) fatal_error("allocation failure 4 in d4matrix()");
    point_rows(rows, n3, data, s4 + 1L);
    return finish_build(m);
}

double *****d5matrix(int s1, int s2, int s3, int s4, int s5) {
    if (s1 < 0 || s2 < 0 || s3 < 0 || s4 < 0 || s5 < 0)
        fatal_error("allocation failure 0 in d5matrix()");
    double *****m = static_cast<double *****>(block(s1 + 1, sizeof(double ****)));
    if (!m) fatal_error("allocation failure 1 in d5matrix()");
    start_build(BUILD_D5MATRIX, m);
    const long n1 = s1 + 1L, n2 = n1 * (s2 + 1L), n3 = n2 * (s3 + 1L), n4 = n3 * (s4 + 1L);
    double ****cubes = static_cast<double ****>(block(n2, sizeof(double ***)));
    if (!cubes) fatal_error("allocation failure 2 in d5matrix()");
    point_rows(m, n1, cubes, s2 + 1L);
    double ***planes = static_cast<double ***>(block(n3, sizeof(double **)));
    if (!planes) fatal_error("allocation failure 3 in d5matrix()");
    point_rows(cubes, n2, planes, s3 + 1L);
    double **rows = static_cast<double **>(block(n4, sizeof(double *)));
    if (!rows) fatal_error("allocation failure 4 in d5matrix()");
    point_rows(planes, n3, rows, s4 + 1L);
    double *data = static_cast<double *>(block(n4 * (s5 + 1L), sizeof(double)));
    if (!data) fatal_error("allocation failure 5 in d5matrix()");
    point_rows(rows, n4, data, s5 + 1L);
    return finish_build(m);
}

// Row i starts at i (i + 1) / 2 of the triangle's block.
double **Lmatrix(int n) {
    double **m = static_cast<double **>(block(n, sizeof(double *)));
    if (!m) fatal_error("fail1 in Lmatrix()");
    start_build(BUILD_LMATRIX, m);
    if (n < 1) return finish_build(m);
    double *data = static_cast<double *>(block(n * (n + 1L) / 2, sizeof(double)));
    if (!data) fatal_error("fail2 in Lmatrix()");
    for (long i = 0; i < n; i++) m[i] = data + i * (i + 1) / 2;
    return finish_build(m);
}

// A shape's levels are reached from its spine, so the sizes are not needed: a release with
// the sizes of a later network frees exactly what was allocated.

void free_matrix(float **m, int) { release_levels(m, 1); }

void free_dmatrix(double **m, int) { release_levels(m, 1); }

void free_d3matrix(double ***m, int, int) { release_levels(m, 2); }

void free_d4matrix(double ****m, int, int, int) { release_levels(m, 3); }

void free_d5matrix(double *****m, int, int, int, int) { release_levels(m, 4); }

void free_Lmatrix(double **m, int) { release_levels(m, 1); }

}  // namespace qx
