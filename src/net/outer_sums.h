// outer_sums.h - weighted sums of outer products of rows, the kernel of the proportional-hazards
// Hessian: C += sum_k s_k u_k u_k' over a block of rows u_k.
#ifndef QX_NET_OUTER_SUMS_H
#define QX_NET_OUTER_SUMS_H

namespace qx {

// The upper part of the w x w row-major matrix C (w a multiple of 8) gains sum over k < K of
// s[k] U[k] U[k]', U the K x w row-major block of rows: the entries C[a][b] with b >= 8
// floor(a / 8), which include every b >= a. Rows of C go sixteen at a time to settings.threads
// threads; each entry is summed by one thread over k in row order, so the result does not
// depend on the number of threads. pack holds 16 K doubles per thread.
void add_outer_sums(const double *U, const double *s, int K, int w, double *C, double *pack);

}  // namespace qx

#endif
