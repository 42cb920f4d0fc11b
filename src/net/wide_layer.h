// wide_layer.h - the register-blocked builds of the Cox network's forward pass and gradient
// sums over the blocked case arrays (one hidden layer, at least one hidden unit): 512-bit
// (eight lanes, AVX-512) and 256-bit (four lanes, AVX2 with fused multiply-adds), for the
// dispatchers of src/ph to take where the processor has them (use_avx512, use_avx2 of
// simd.h). Both give the numbers of the four-lane loops with fused multiply-adds to the last
// bit: every sum in the same order, every product fused or rounded alike.
#ifndef QX_NET_WIDE_LAYER_H
#define QX_NET_WIDE_LAYER_H

#include "../state/state.h"

namespace qx {

// The hidden outputs and outputs eta of the cases i0..i1-1 (i0 a multiple of four) of the N
// in the arrays into case_hidden and case_eta, the largest eta of them to *top; scratch holds
// 4 n + 16 L doubles.
void layer_range_512(NetworkStore &network, CaseArrays &arrays, int i0, int i1, int N,
                     double *scratch, double *top);
void layer_range_256(NetworkStore &network, CaseArrays &arrays, int i0, int i1, int N,
                     double *scratch, double *top);

// The gradient sums of the cases k0..k1-1 added into G (laid out as layer_grad), from
// case_hidden, case_residual and case_inputs; scratch holds 16 (2 L + n + 2) doubles. With
// poll set (the R thread) it polls for interrupts by work done.
void gradient_range_512(NetworkStore &network, CaseArrays &arrays, int k0, int k1, double *G,
                        double *scratch, bool poll);
void gradient_range_256(NetworkStore &network, CaseArrays &arrays, int k0, int k1, double *G,
                        double *scratch, bool poll);

}  // namespace qx

#endif
