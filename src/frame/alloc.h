// alloc.h - the checked allocators of vectors and row-pointer matrices, and their releases.
// Every block is zero-filled by R_chk_calloc and starts on a 64-byte cache line. Except for
// Lmatrix, a size argument n gives indices 0..n; Lmatrix(n) has rows 0..n-1, row i holding
// i+1 doubles. A matrix's data is one
// contiguous block (rows one after the other, the extra row and column included), and so is
// each level of pointers above it. A failed request stops the call through fatal_error, whose
// release_work releases what the build obtained.
#ifndef QX_FRAME_ALLOC_H
#define QX_FRAME_ALLOC_H

#include <cstddef>

namespace qx {

// One zero-filled block of count elements of `size` bytes from R_chk_calloc (one element for
// none; a negative count reaches R's allocator and its error), or null; its bytes are added
// to settings.requested. Every block of the core comes from here.
void *counted_calloc(long count, size_t size);

double *vect(int n);
float *fvect(int n);
int *ivect(int n);
float **matrix(int nr, int nc);
double **dmatrix(int nr, int nc);
double ***d3matrix(int s1, int s2, int s3);
double ****d4matrix(int s1, int s2, int s3, int s4);
double *****d5matrix(int s1, int s2, int s3, int s4, int s5);
double **Lmatrix(int n);

// Releases take the sizes given to the allocator (all but the last), as the holders record
// them; a shape is released from its spine, so they are not read. A null block, or a block
// whose deeper levels are partly null, is released as far as it goes.
void free_vect(void *v);
// Releases a vector held in a slot and leaves the slot null.
template <typename T> inline void release_vect(T *&p) {
    free_vect(p);
    p = nullptr;
}
void free_matrix(float **m, int nr);
void free_dmatrix(double **m, int nr);
void free_d3matrix(double ***m, int s1, int s2);
void free_d4matrix(double ****m, int s1, int s2, int s3);
void free_d5matrix(double *****m, int s1, int s2, int s3, int s4);
void free_Lmatrix(double **m, int n);

// The shapes of row-pointer matrix an allocator may be building.
enum BuildShape { BUILD_NONE = 0, BUILD_MATRIX, BUILD_DMATRIX, BUILD_D3MATRIX, BUILD_D4MATRIX,
                  BUILD_D5MATRIX, BUILD_LMATRIX };
// The row-pointer matrix an allocator is building: R's allocator raises its own error when
// memory runs out, which cuts a build short before the matrix reaches its owner, so its spine
// stays here until the build completes.
struct BuildSlot {
    int build_shape;         // a BuildShape
    void *build_spine;
};
extern BuildSlot build_slot;

// Releases the matrix of a build that R's allocator cut short (the build slot),
// as far as it was built; release_work calls it.
void release_build();

}  // namespace qx

#endif
