// slot_kernels.cpp - the one-hidden-layer network of model kind 2 over a case's time slots. A
// case's hidden pre-activations are a_j(t_s) = p_j + t_s w_jn, p_j = w_j0 + sum_{r<n} x_r w_jr
// formed once per case, so exp(-a_j(t_s)) = exp(-p_j) exp(-t_s w_jn): the second factor is the
// same for every case (slot_factors, formed once per pass), the first once per case, and a
// slot costs a product, a sum and half a quotient per hidden unit, logistic = 1 / (1 + z)
// taken for two units (or two slots) at a time.
// The outputs run with four slots in the lanes, the gradient sums with four hidden units in
// the lanes, so that every sum keeps its order over the units and over the slots. A case with
// some |p_j| or |t_s w_jn| above factor_bound takes logistic4 of a_j itself, and so does every
// case of a store with one time point, where the factors save nothing (its numbers are then
// those of kind 1 with that time point as the last input).
#include "slot_kernels.h"
#include "../net/simd.h"

namespace qx {

namespace {

// Where both factors lie in [e^-300, e^300], so that their product neither overflows nor
// loses precision to the subnormal range.
constexpr double factor_bound = 300.0;
constexpr double e_100 = 2.6881171418161356e+43;  // e^100

// The weights as the kernels read them: n inputs (the last the time point), H hidden units in
// L lanes, layer_weights wt (row r from source r, row n the time point's, row n+1 to the
// output), the output's bias, its direct weights d (null without direct connections), and the
// time factors by lane (U, Tp slots a lane) and by slot (S), and whether they are used; then
// each case's fixed parts as the pass leaves them for the gradient (parts, 2L + 1 doubles a
// case: p_j, exp(-p_j) and the case's SlotRule).
struct SlotLayer {
    int n, H, L, Tp;
    bool factors;
    double bias;
    const double *wt, *d, *U, *S;
    double *parts;
    double *parts_of(long i) const { return parts + i * (2L * L + 1); }
};

int padded_slots(int T) { return (T + 3) / 4 * 4; }

SlotLayer slot_layer(NetworkStore &network, TrainingStore &training, CaseArrays &arrays) {
    const int o = network.conn_start[network.first_output_unit], H = network.hidden_count;
    const int L = arrays.hidden_lanes, Tp = padded_slots(training.time_count);
    const bool direct = network.conn_start[network.unit_count] - o > H + 1;
    const long T = training.time_count;
    return {network.input_count, H, L, Tp, training.time_count > 1, network.weights[o],
            arrays.layer_weights,
            direct ? network.weights + o + 1 + H : nullptr, arrays.slot_factors,
            arrays.slot_factors + static_cast<long>(L) * Tp,
            arrays.slot_factors + L * (Tp + T + 1)};
}

// How a case's hidden units are formed at its slots: logistic4 of a_j (UNIT_RULE), or from
// the factors (FACTORS), and without the tests at e^100 below (SMALL_FACTORS) where every
// |p_j| plus the bound of its time terms lies below small_bound, so that no z exceeds e^100
// (the values then differ from FACTORS' only by the rounding of fused operations).
enum SlotRule { UNIT_RULE, FACTORS, SMALL_FACTORS };
constexpr double small_bound = 99.0;

// logistic(a) from z = exp(-a): 1 / (1 + z), and 0 where z > e^100, the arguments below -100
// that logistic4 takes to 0 (above 100 the quotient is 1 as there).
template <int Rule> QX_INLINE v4d logistic_of_factor(const v4d &z) {
    if (Rule == SMALL_FACTORS) return 1.0 / (1.0 + z);
    return select4(z > e_100, splat(0.0), 1.0 / (1.0 + z));
}

// The same for two factors z0, z1 with one quotient: 1 / (1 + z0) = (1 + z1) / ((1 + z0) (1 +
// z1)), each z held at e^100 first, so that the product stays finite.
template <int Rule>
QX_INLINE void logistic_of_factors(const v4d &z0, const v4d &z1, v4d &h0, v4d &h1) {
    if (Rule == SMALL_FACTORS) {
        const v4d a0 = 1.0 + z0, a1 = 1.0 + z1, r = 1.0 / (a0 * a1);
        h0 = a1 * r;
        h1 = a0 * r;
        return;
    }
    const v4l out0 = z0 > e_100, out1 = z1 > e_100;
    const v4d a0 = 1.0 + select4(out0, splat(e_100), z0), a1 = 1.0 + select4(out1, splat(e_100), z1);
    const v4d r = 1.0 / (a0 * a1);
    h0 = select4(out0, splat(0.0), a1 * r);
    h1 = select4(out1, splat(0.0), a0 * r);
}

// p_j and exp(-p_j) for the G groups of four lanes of units from j (each p from 0.0 in
// connection order, the groups' sums side by side); returns the SlotRule of those lanes: they
// factor where the store's factors are in use and |p_j| and the bound of their time terms lie
// within factor_bound (a NaN p_j factors, and its lane is NaN either way).
template <int G>
QX_INLINE int fixed_parts(const SlotLayer &net, const float *x, int j, int T, v4d *p, v4d *P) {
    QX_UNROLL
    for (int g = 0; g < G; g++) p[g] = 0.0 + load4(net.wt + j + 4 * g);
    for (int r = 1; r < net.n; r++) {
        const double u = x[r - 1];
        QX_UNROLL
        for (int g = 0; g < G; g++) p[g] = p[g] + load4(net.wt + r * net.L + j + 4 * g) * u;
    }
    bool inside = net.factors, small = true;
    QX_UNROLL
    for (int g = 0; g < G; g++) {
        P[g] = exp4(-p[g]);
        const v4d bound = load4(net.S + static_cast<long>(T) * net.L + j + 4 * g);
        const v4l out = (p[g] < -factor_bound) | (p[g] > factor_bound) | (bound > factor_bound);
        inside = inside && !(out[0] | out[1] | out[2] | out[3]);
        const v4l large = (p[g] + bound > small_bound) | (bound - p[g] > small_bound);
        small = small && !(large[0] | large[1] | large[2] | large[3]);
    }
    return !inside ? UNIT_RULE : small ? SMALL_FACTORS : FACTORS;
}

// Hidden unit j at the four slots of the time points t4, logistic4 of a_j; and the factor
// exp(-a_j) at the four slots from t, from U and P_j = exp(-p_j).
QX_INLINE v4d unit_at(const SlotLayer &net, const double *p, int j, const v4d &t4) {
    return logistic4(p[j] + t4 * net.wt[net.n * net.L + j]);
}

QX_INLINE v4d unit_factor(const SlotLayer &net, const double *P, int j, int t) {
    return load4(net.U + static_cast<long>(j) * net.Tp + t) * P[j];
}

// eta(t) = w_o + sum_j v_j h_j(t) (+ sum_{m<n} d_m x_m + d_n t) at the four slots from t of
// each of NB blocks (time points t4), then + offset; p and P hold p_j and exp(-p_j). From the
// factors (Factored), h_j two units to a quotient, the units' sum in two halves (the even
// units' from w_o, the odd ones' from 0.0), and the covariates' direct sum D formed once for
// the case; else h_j = logistic4(a_j) and every sum in connection order, as kind 1 takes it.
template <int NB, int Rule>
QX_INLINE void slot_blocks(const SlotLayer &net, const float *x, double D, const double *p,
                           const double *P, int t, const v4d *t4, const double *offset,
                           v4d *e) {
    constexpr bool Factored = Rule != UNIT_RULE;
    const double *v = net.wt + (net.n + 1) * net.L;
    v4d odd[NB];
    QX_UNROLL
    for (int q = 0; q < NB; q++) {
        e[q] = splat(0.0 + net.bias);
        odd[q] = splat(0.0);
    }
    int j = 0;
    for (; j + 2 <= net.H; j += 2)
        QX_UNROLL
        for (int q = 0; q < NB; q++) {
            if (Factored) {
                v4d h0, h1;
                logistic_of_factors<Rule>(unit_factor(net, P, j, t + 4 * q),
                                          unit_factor(net, P, j + 1, t + 4 * q), h0, h1);
                e[q] = e[q] + h0 * v[j];
                odd[q] = odd[q] + h1 * v[j + 1];
            } else {
                e[q] = e[q] + unit_at(net, p, j, t4[q]) * v[j];
                e[q] = e[q] + unit_at(net, p, j + 1, t4[q]) * v[j + 1];
            }
        }
    if (j < net.H)
        QX_UNROLL
        for (int q = 0; q < NB; q++) {
            const v4d h = Factored ? logistic_of_factor<Rule>(unit_factor(net, P, j, t + 4 * q))
                                   : unit_at(net, p, j, t4[q]);
            e[q] = e[q] + h * v[j];
        }
    if (Factored)
        QX_UNROLL
        for (int q = 0; q < NB; q++) e[q] = e[q] + odd[q];
    if (net.d) {
        if (Factored)
            QX_UNROLL
            for (int q = 0; q < NB; q++) e[q] = e[q] + D;
        else
            for (int r = 1; r < net.n; r++) {
                const double u = x[r - 1];
                QX_UNROLL
                for (int q = 0; q < NB; q++) e[q] = e[q] + u * splat(net.d[r - 1]);
            }
        QX_UNROLL
        for (int q = 0; q < NB; q++) e[q] = e[q] + t4[q] * net.d[net.n - 1];
    }
    if (offset)
        QX_UNROLL
        for (int q = 0; q < NB; q++) e[q] = e[q] + *offset;
}

// D of slot_blocks for the case of inputs x (0 without direct connections).
QX_INLINE double direct_sum(const SlotLayer &net, const float *x) {
    double D = 0.0;
    if (net.d)
        for (int r = 1; r < net.n; r++) D += static_cast<double>(x[r - 1]) * net.d[r - 1];
    return D;
}

// One case's outputs at its first T of the store's whole slots into eta, sixteen slots at a
// time while they last, then four, then a last partial four, from the time points of the
// slots after it where the store has them (each lane is a slot of its own), else through
// padded copies; returns their largest, raised only by a larger value.
template <int Rule>
QX_INLINE double case_outputs(const SlotLayer &net, const float *x, const double *tv, int T,
                              int whole, const double *offset, const double *p,
                              const double *P, double *eta) {
    const double D = direct_sum(net, x);
    v4d m4 = splat(-1000000.0), t4[4], e[4];
    int t = 0;
    for (; t + 16 <= T; t += 16) {
        QX_UNROLL
        for (int q = 0; q < 4; q++) t4[q] = load4(tv + t + 4 * q);
        slot_blocks<4, Rule>(net, x, D, p, P, t, t4, offset, e);
        QX_UNROLL
        for (int q = 0; q < 4; q++) {
            store4(eta + t + 4 * q, e[q]);
            m4 = select4(e[q] > m4, e[q], m4);
        }
    }
    for (; t + 4 <= T; t += 4) {
        t4[0] = load4(tv + t);
        slot_blocks<1, Rule>(net, x, D, p, P, t, t4, offset, e);
        store4(eta + t, e[0]);
        m4 = select4(e[0] > m4, e[0], m4);
    }
    // the lanes read one by one from copies, so that m4 and e stay in registers
    double lanes[4], m = -1000000.0;
    store4(lanes, m4);
    for (int b = 0; b < 4; b++)
        if (lanes[b] > m) m = lanes[b];
    if (t == T) return m;
    if (t + 4 <= whole) {
        t4[0] = load4(tv + t);
    } else {
        double pad[4] = {0.0, 0.0, 0.0, 0.0};
        for (int s = t; s < T; s++) pad[s - t] = tv[s];
        t4[0] = load4(pad);
    }
    slot_blocks<1, Rule>(net, x, D, p, P, t, t4, offset, e);
    store4(lanes, e[0]);
    for (int s = t; s < T; s++) {
        eta[s] = lanes[s - t];
        if (eta[s] > m) m = eta[s];
    }
    return m;
}

// A case's p_j and exp(-p_j) into p and P (L doubles each), eight lanes at a time while they
// last; returns the SlotRule that all its lanes take.
QX_INLINE int case_parts(const SlotLayer &net, const float *x, int T, double *p, double *P) {
    int rule = SMALL_FACTORS;
    for (int j = 0; j < net.L;) {
        v4d pj[2], Pj[2];
        const int G = j + 8 <= net.L ? 2 : 1;
        const int own = G == 2 ? fixed_parts<2>(net, x, j, T, pj, Pj)
                               : fixed_parts<1>(net, x, j, T, pj, Pj);
        if (own < rule) rule = own;
        for (int g = 0; g < G; g++, j += 4) {
            store4(p + j, pj[g]);
            store4(P + j, Pj[g]);
        }
    }
    return rule;
}

// The cases four at a time: their fixed parts first (kept for the gradient), whose sums then
// run side by side, then their slots.
QX_INLINE void slot_outputs_body(NetworkStore &network, TrainingStore &training,
                                 CaseArrays &arrays, float **rows, long i0, long i1,
                                 const double *tv, const double *offset, const int *last,
                                 double *top) {
    const SlotLayer net = slot_layer(network, training, arrays);
    const int T = training.time_count, L = net.L;
    double m = -1000000.0;
    for (long b0 = i0; b0 < i1; b0 += 4) {
        const int B = i1 - b0 < 4 ? static_cast<int>(i1 - b0) : 4;
        int rule[4];
        for (int b = 0; b < B; b++) {
            double *own = net.parts_of(b0 + b);
            rule[b] = case_parts(net, rows[b0 + b], T, own, own + L);
            own[2 * L] = rule[b];
        }
        for (int b = 0; b < B; b++) {
            const long i = b0 + b;
            float *x = rows[i];
            const double *p = net.parts_of(i), *P = p + L;
            const double *off = offset ? offset + i : nullptr;
            double *eta = training.risk_output[i][0];
            const int slots = last ? last[i] + 1 : T;
            double e = m;
            if (slots <= 0) {}
            else if (rule[b] == SMALL_FACTORS)
                e = case_outputs<SMALL_FACTORS>(net, x, tv, slots, T, off, p, P, eta);
            else if (rule[b] == FACTORS)
                e = case_outputs<FACTORS>(net, x, tv, slots, T, off, p, P, eta);
            else
                e = case_outputs<UNIT_RULE>(net, x, tv, slots, T, off, p, P, eta);
            if (e > m) m = e;
            if (T > 0) x[net.n - 1] = training.time_values[T - 1];
        }
    }
    *top = m;
}

// exp(-t_s w_jn) by lane (slots padded with t = 0) and by slot, and each lane's bound.
QX_INLINE void slot_time_factors_body(NetworkStore &network, TrainingStore &training,
                                      CaseArrays &arrays, const double *tv) {
    const SlotLayer net = slot_layer(network, training, arrays);
    const int T = training.time_count;
    double *U = arrays.slot_factors, *S = U + static_cast<long>(net.L) * net.Tp;
    double pad[4] = {0.0, 0.0, 0.0, 0.0};
    for (int s = T / 4 * 4; s < T; s++) pad[s - T / 4 * 4] = tv[s];
    for (int j = 0; j < net.L; j++) {
        const double w = net.wt[net.n * net.L + j];
        double bound = 0.0;
        for (int t = 0; t < net.Tp; t += 4) {
            const v4d a = (t + 4 <= T ? load4(tv + t) : load4(pad)) * w, z = exp4(-a);
            store4(U + static_cast<long>(j) * net.Tp + t, z);
            for (int b = 0; b < 4 && t + b < T; b++) {
                S[static_cast<long>(t + b) * net.L + j] = z[b];
                const double size = a[b] < 0.0 ? -a[b] : a[b];
                if (size > bound) bound = size;
            }
        }
        S[static_cast<long>(T) * net.L + j] = bound;
    }
}

// With h_j(t) = logistic(a_j(t)) and the residual c(t): the sums over t = 0..last of c h_j
// (into row n+1), of g_j = c h_j v_j (1 - h_j) (row 0, and times x_r into row r) and of g_j t
// (row n), four units at a time; from the factors two slots go to a quotient.
struct UnitSums {
    v4d hs, gs, gt;
};

QX_INLINE void add_slot(UnitSums &s, const v4d &h, const v4d &v, double c, double t) {
    const v4d ch = h * c, g = ch * v * (1.0 - h);
    s.hs = s.hs + ch;
    s.gs = s.gs + g;
    s.gt = s.gt + g * t;
}

template <int G, int Rule>
QX_INLINE void unit_sums(const SlotLayer &net, int j, const v4d *p, const v4d *P, int last,
                         const double *c, const double *tv, UnitSums *s) {
    v4d wn[G], v[G];
    QX_UNROLL
    for (int g = 0; g < G; g++) {
        wn[g] = load4(net.wt + net.n * net.L + j + 4 * g);
        v[g] = load4(net.wt + (net.n + 1) * net.L + j + 4 * g);
        s[g].hs = s[g].gs = s[g].gt = splat(0.0);
    }
    constexpr bool Factored = Rule != UNIT_RULE;
    const double *S = net.S + j;
    int t = 0;
    if (Factored)
        for (; t < last; t += 2)
            QX_UNROLL
            for (int g = 0; g < G; g++) {
                v4d h0, h1;
                logistic_of_factors<Rule>(load4(S + static_cast<long>(t) * net.L + 4 * g) * P[g],
                                          load4(S + static_cast<long>(t + 1) * net.L + 4 * g) * P[g],
                                          h0, h1);
                add_slot(s[g], h0, v[g], c[t], tv[t]);
                add_slot(s[g], h1, v[g], c[t + 1], tv[t + 1]);
            }
    for (; t <= last; t++)
        QX_UNROLL
        for (int g = 0; g < G; g++) {
            const v4d h =
                Factored ? logistic_of_factor<Rule>(load4(S + static_cast<long>(t) * net.L + 4 * g) * P[g])
                         : logistic4(p[g] + wn[g] * tv[t]);
            add_slot(s[g], h, v[g], c[t], tv[t]);
        }
}

// The sums of the G groups of four units from j into G, from the case's fixed parts (own) as
// the pass left them.
template <int G>
QX_INLINE void unit_groups(const SlotLayer &net, const float *x, const double *own, int j,
                           int last, const double *c, const double *tv, double *Gs) {
    const int n = net.n, L = net.L;
    v4d p[G], P[G];
    UnitSums s[G];
    QX_UNROLL
    for (int g = 0; g < G; g++) {
        p[g] = load4(own + j + 4 * g);
        P[g] = load4(own + L + j + 4 * g);
    }
    const int rule = static_cast<int>(own[2 * L]);
    if (rule == SMALL_FACTORS) unit_sums<G, SMALL_FACTORS>(net, j, p, P, last, c, tv, s);
    else if (rule == FACTORS) unit_sums<G, FACTORS>(net, j, p, P, last, c, tv, s);
    else unit_sums<G, UNIT_RULE>(net, j, p, P, last, c, tv, s);
    QX_UNROLL
    for (int g = 0; g < G; g++) {
        double *col = Gs + j + 4 * g;
        store4(col + (n + 1) * L, load4(col + (n + 1) * L) + s[g].hs);
        store4(col, load4(col) + s[g].gs);
        for (int r = 1; r < n; r++)
            store4(col + r * L, load4(col + r * L) + s[g].gs * static_cast<double>(x[r - 1]));
        store4(col + n * L, load4(col + n * L) + s[g].gt);
    }
}

// Eight units at a time while they last, their sums side by side.
QX_INLINE void slot_hidden_sums_body(NetworkStore &network, TrainingStore &training,
                                     CaseArrays &arrays, int k, const float *x, int last,
                                     const double *c, const double *tv, double *G) {
    const SlotLayer net = slot_layer(network, training, arrays);
    const double *own = net.parts_of(k);
    int j = 0;
    for (; j + 8 <= net.L; j += 8) unit_groups<2>(net, x, own, j, last, c, tv, G);
    if (j < net.L) unit_groups<1>(net, x, own, j, last, c, tv, G);
}

}  // namespace

long slot_factor_count(NetworkStore &network, TrainingStore &training) {
    const long L = (network.hidden_count + 3) / 4 * 4, T = training.time_count;
    return L * (padded_slots(training.time_count) + T + 1) + training.train_count * (2 * L + 1);
}

QX_TWO_BUILDS(slot_time_factors, slot_time_factors_body,
              (NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
               const double *tv),
              (network, training, arrays, tv))

QX_TWO_BUILDS(slot_outputs, slot_outputs_body,
              (NetworkStore &network, TrainingStore &training, CaseArrays &arrays, float **rows,
               long i0, long i1, const double *tv, const double *offset, const int *last,
               double *top),
              (network, training, arrays, rows, i0, i1, tv, offset, last, top))

QX_TWO_BUILDS(slot_hidden_sums, slot_hidden_sums_body,
              (NetworkStore &network, TrainingStore &training, CaseArrays &arrays, int k,
               const float *x, int last, const double *c, const double *tv, double *G),
              (network, training, arrays, k, x, last, c, tv, G))

}  // namespace qx
