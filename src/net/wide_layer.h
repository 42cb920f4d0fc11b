// wide_layer.h - the 512-bit build of the Cox network's forward pass and gradient sums over
// the blocked case arrays (one hidden layer, at least one hidden unit), for the dispatchers of
// src/ph to take where the processor has AVX-512 (use_avx512, simd.h). Each gives the same
// numbers as the four-lane builds with fused multiply-adds: every sum in the same order.
#ifndef QX_NET_WIDE_LAYER_H
#define QX_NET_WIDE_LAYER_H

#include "../state/state.h"

namespace qx {

// The hidden outputs and outputs eta of the cases i0..i1-1 (i0 a multiple of four) into
// case_hidden and case_eta, the largest eta of them to *top; scratch holds 4 n doubles.
void wide_layer_range(NetworkStore &network, CaseArrays &arrays, int i0, int i1,
                      double *scratch, double *top);

// The gradient sums of the cases k0..k1-1 added into G (laid out as layer_grad), from
// case_hidden, case_residual and case_inputs; scratch holds 16 (2 L + n + 2) doubles. With
// poll set (the R thread) it polls for interrupts by work done.
void wide_gradient_range(NetworkStore &network, CaseArrays &arrays, int k0, int k1, double *G,
                         double *scratch, bool poll);

}  // namespace qx

#endif
