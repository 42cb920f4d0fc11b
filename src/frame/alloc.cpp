// alloc.cpp - vectors and row-pointer matrices of one to five levels on R's zero-filling
// allocator. Shapes are built top-down, every request tested as it returns. A matrix being built
// sits in the build slot of src/state until it is complete, so that what a build obtained is
// released by release_work both when a request returns null (the allocator stops through
// fatal_error with its message) and when R's allocator raises its own error part way.
#include <R.h>
#include "alloc.h"
#include "host.h"
#include "../state/state.h"

namespace qx {

namespace {

// One zero-filled block of count elements of the given size, or null.
void *block(long count, size_t size) {
    return R_chk_calloc(static_cast<size_t>(count), size);
}

// Puts the spine just obtained into the build slot, with the sizes its release needs.
void start_build(int shape, void *spine, int s1, int s2 = 0, int s3 = 0, int s4 = 0) {
    slots.build_shape = shape;
    slots.build_spine = spine;
    slots.build_sizes[0] = s1;
    slots.build_sizes[1] = s2;
    slots.build_sizes[2] = s3;
    slots.build_sizes[3] = s4;
}

// Hands the completed matrix to the caller; the build slot is empty again.
template <typename T> T finish_build(T m) {
    slots.build_shape = BUILD_NONE;
    slots.build_spine = nullptr;
    return m;
}

}  // namespace

void release_build() {
    void *m = slots.build_spine;
    const int *s = slots.build_sizes;
    const int shape = slots.build_shape;
    slots.build_shape = BUILD_NONE;
    slots.build_spine = nullptr;
    switch (shape) {
    case BUILD_MATRIX: free_matrix(static_cast<float **>(m), s[0]); break;
    case BUILD_DMATRIX: free_dmatrix(static_cast<double **>(m), s[0]); break;
    case BUILD_D3MATRIX: free_d3matrix(static_cast<double ***>(m), s[0], s[1]); break;
    case BUILD_D4MATRIX: free_d4matrix(static_cast<double ****>(m), s[0], s[1], s[2]); break;
    case BUILD_D5MATRIX:
        free_d5matrix(static_cast<double *****>(m), s[0], s[1], s[2], s[3]);
        break;
    case BUILD_LMATRIX: free_Lmatrix(static_cast<double **>(m), s[0]); break;
    default: break;
    }
}

void free_vect(void *v) {
    if (v) R_chk_free(v);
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
    start_build(BUILD_MATRIX, m, nr);
    for (int i = 0; i <= nr; i++) {
        m[i] = static_cast<float *>(block(nc + 1, sizeof(float)));
        if (!m[i]) fatal_error("allocation failure 2 in matrix()");
    }
    return finish_build(m);
}

double **dmatrix(int nr, int nc) {
    if (nr < 0 || nc < 0) fatal_error("allocation failure 0 in dmatrix()");
    double **m = static_cast<double **>(block(nr + 1, sizeof(double *)));
    if (!m) fatal_error("allocation failure 1 in dmatrix()");
    start_build(BUILD_DMATRIX, m, nr);
    for (int i = 0; i <= nr; i++) {
        m[i] = static_cast<double *>(block(nc + 1, sizeof(double)));
        if (!m[i]) fatal_error("allocation failure 2 in dmatrix()");
    }
    return finish_build(m);
}

double ***d3matrix(int s1, int s2, int s3) {
    if (s1 < 0 || s2 < 0 || s3 < 0) fatal_error("allocation failure 0 in d3matrix()");
    double ***m = static_cast<double ***>(block(s1 + 1, sizeof(double **)));
    if (!m) fatal_error("allocation failure 1 in d3matrix()");
    start_build(BUILD_D3MATRIX, m, s1, s2);
    for (int i = 0; i <= s1; i++) {
        m[i] = static_cast<double **>(block(s2 + 1, sizeof(double *)));
        if (!m[i]) fatal_error("allocation failure 2 in d3matrix()");
        for (int j = 0; j <= s2; j++) {
            m[i][j] = static_cast<double *>(block(s3 + 1, sizeof(double)));
            if (!m[i][j]) fatal_error("allocation failure 3 in d3matrix()");
        }
    }
    return finish_build(m);
}

double ****d4matrix(int s1, int s2, int s3, int s4) {
    if (s1 < 0 || s2 < 0 || s3 < 0 || s4 < 0) fatal_error("allocation failure 0 in d4matrix()");
    double ****m = static_cast<double ****>(block(s1 + 1, sizeof(double ***)));
    if (!m) fatal_error("allocation failure 1 in d4matrix()");
    start_build(BUILD_D4MATRIX, m, s1, s2, s3);
    for (int i = 0; i <= s1; i++) {
        m[i] = static_cast<double ***>(block(s2 + 1, sizeof(double **)));
        if (!m[i]) fatal_error("allocation failure 2 in d4matrix()");
        for (int j = 0; j <= s2; j++) {
            m[i][j] = static_cast<double **>(block(s3 + 1, sizeof(double *)));
            if (!m[i][j]) fatal_error("allocation failure 3 in d4matrix()");
            for (int k = 0; k <= s3; k++) {
                m[i][j][k] = static_cast<double *>(block(s4 + 1, sizeof(double)));
                if (!m[i][j][k]) fatal_error("allocation failure 4 in d4matrix()");
            }
        }
    }
    return finish_build(m);
}

double *****d5matrix(int s1, int s2, int s3, int s4, int s5) {
    if (s1 < 0 || s2 < 0 || s3 < 0 || s4 < 0 || s5 < 0)
        fatal_error("allocation failure 0 in d5matrix()");
    double *****m = static_cast<double *****>(block(s1 + 1, sizeof(double ****)));
    if (!m) fatal_error("allocation failure 1 in d5matrix()");
    start_build(BUILD_D5MATRIX, m, s1, s2, s3, s4);
    for (int i = 0; i <= s1; i++) {
        m[i] = static_cast<double ****>(block(s2 + 1, sizeof(double ***)));
        if (!m[i]) fatal_error("allocation failure 2 in d5matrix()");
        for (int j = 0; j <= s2; j++) {
            m[i][j] = static_cast<double ***>(block(s3 + 1, sizeof(double **)));
            if (!m[i][j]) fatal_error("allocation failure 3 in d5matrix()");
            for (int k = 0; k <= s3; k++) {
                m[i][j][k] = static_cast<double **>(block(s4 + 1, sizeof(double *)));
                if (!m[i][j][k]) fatal_error("allocation failure 4 in d5matrix()");
                for (int l = 0; l <= s4; l++) {
                    m[i][j][k][l] = static_cast<double *>(block(s5 + 1, sizeof(double)));
                    if (!m[i][j][k][l]) fatal_error("allocation failure 5 in d5matrix()");
                }
            }
        }
    }
    return finish_build(m);
}

double **Lmatrix(int n) {
    double **m = static_cast<double **>(block(n, sizeof(double *)));
    if (!m) fatal_error("fail1 in Lmatrix()");
    start_build(BUILD_LMATRIX, m, n);
    for (int i = 0; i < n; i++) {
        m[i] = static_cast<double *>(block(i + 1, sizeof(double)));
        if (!m[i]) fatal_error("fail2 in Lmatrix()");
    }
    return finish_build(m);
}

// Releases run from the highest index down, deeper levels before the entry that holds them.

void free_matrix(float **m, int nr) {
    if (!m) return;
    for (int i = nr; i >= 0; i--) free_vect(m[i]);
    R_chk_free(m);
}

void free_dmatrix(double **m, int nr) {
    if (!m) return;
    for (int i = nr; i >= 0; i--) free_vect(m[i]);
    R_chk_free(m);
}

void free_d3matrix(double ***m, int s1, int s2) {
    if (!m) return;
    for (int i = s1; i >= 0; i--) free_dmatrix(m[i], s2);
    R_chk_free(m);
}

void free_d4matrix(double ****m, int s1, int s2, int s3) {
    if (!m) return;
    for (int i = s1; i >= 0; i--) free_d3matrix(m[i], s2, s3);
    R_chk_free(m);
}

void free_d5matrix(double *****m, int s1, int s2, int s3, int s4) {
    if (!m) return;
    for (int i = s1; i >= 0; i--) free_d4matrix(m[i], s2, s3, s4);
    R_chk_free(m);
}

void free_Lmatrix(double **m, int n) {
    if (!m) return;
    for (int i = n - 1; i >= 0; i--) free_vect(m[i]);
    R_chk_free(m);
}

}  // namespace qx
