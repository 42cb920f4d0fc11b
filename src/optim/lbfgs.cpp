// lbfgs.cpp - the R interface's minimiser: limited-memory BFGS over the masked parameters of
// the objective it is handed (optim.h); qx_minimise (src/api/minimise.cpp) runs it on the
// loaded model.
// Each pass searches along d = -H g, H the inverse-Hessian approximation of the last m step
// pairs (s, y) applied by the two-loop recursion over the initial metric gamma I, gamma =
// s'y / y'y of the newest pair; the line search brackets and zooms by cubic interpolation
// until the strong Wolfe conditions hold. Work storage lives in the LbfgsWork it is handed
// (state.h) for the length of the call (O(m n) doubles), released on every exit by release_work.
#include <cmath>
#include <R.h>
#include <Rinternals.h>
#include "optim.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "../state/state.h"

namespace qx {

namespace {

// Constants of the strong Wolfe conditions f(t) <= f(0) + c1 t f'(0), |f'(t)| <= c2 |f'(0)|,
// and the budget of trial points of one line search.
const double wolfe_c1 = 1e-4, wolfe_c2 = 0.9;
const int max_trials = 25;

// The objective takes whole parameter vectors: lb.point is the current point, lb.trial the
// trial point, and the fixed entries of both stay as given. One call's objective, work and
// counts:
struct Counts {
    const Objective &objective;
    LbfgsWork &lb;
    int n;            // active parameters
    int evaluations;  // calls of the objective (value and gradient together)
};

double dot(const double *a, const double *b, int n) {
    double s = 0.0;
    for (int i = 0; i < n; i++) s += a[i] * b[i];
    return s;
}

bool all_finite(const double *a, int n) {
    for (int i = 0; i < n; i++)
        if (!R_FINITE(a[i])) return false;
    return true;
}

// One point of the line search: its step t, value f and slope f'(t) = g(t)'d.
struct Trial {
    double t, f, slope;
};

// Value and gradient at x + t d (active entries), the gradient's active part into g; the
// slope along d is returned in the trial.
Trial evaluate_at(double t, double *g, Counts &c) {
    LbfgsWork &lb = c.lb;
    poll_interrupt();
    for (int i = 0; i < c.n; i++) {
        const int a = lb.active[i];
        lb.trial[a] = lb.point[a] + t * lb.dir[i];
    }
    const double f = c.objective.value_gradient(c.objective.model, lb.trial, lb.eval_grad);
    c.evaluations++;
    for (int i = 0; i < c.n; i++) g[i] = lb.eval_grad[lb.active[i]];
    const double slope = dot(g, lb.dir, c.n);
    if (!R_FINITE(f) || !R_FINITE(slope) || !all_finite(g, c.n)) return {t, R_PosInf, R_PosInf};
    return {t, f, slope};
}

// Minimiser of the cubic through (a.t, a.f) and (b.t, b.f) with slopes a.slope, b.slope,
// kept within [lo, hi]; the midpoint of [lo, hi] when the cubic has no finite minimiser.
double cubic_step(const Trial &a, const Trial &b, double lo, double hi) {
    const double d1 = a.slope + b.slope - 3.0 * (a.f - b.f) / (a.t - b.t);
    const double disc = d1 * d1 - a.slope * b.slope;
    double t = 0.5 * (lo + hi);
    if (R_FINITE(disc) && disc >= 0.0) {
        const double d2 = std::sqrt(disc);
        const double at = a.t <= b.t ? b.t - (b.t - a.t) * (b.slope + d2 - d1) /
                                                 (b.slope - a.slope + 2.0 * d2)
                                     : a.t - (a.t - b.t) * (a.slope + d2 - d1) /
                                                 (a.slope - b.slope + 2.0 * d2);
        if (R_FINITE(at)) t = at < lo ? lo : at > hi ? hi : at;
    }
    return t;
}

void copy(const double *from, double *to, int n) {
    for (int i = 0; i < n; i++) to[i] = from[i];
}

// Strong-Wolfe line search from x (value f0, slope0 = g'd < 0) along d, first trial step t.
// Returns the lowest point found (t = 0 and f0 when no trial lowered the objective), its
// gradient in lb.grad_low. A trial whose value, gradient or slope is not finite is treated as
// one that rose, so the point returned always has a finite gradient.
Trial line_search(double f0, double slope0, double t, Counts &c) {
    LbfgsWork &lb = c.lb;
    const Trial origin = {0.0, f0, slope0};
    double dmax = 0.0;
    for (int i = 0; i < c.n; i++) dmax = std::fmax(dmax, std::fabs(lb.dir[i]));
    copy(lb.grad, lb.grad_low, c.n);
    Trial low = origin, prev = origin, high = origin;
    Trial cur = evaluate_at(t, lb.grad_new, c);
    int trials = 1;
    bool bracketed = false;
    auto sufficient = [&](const Trial &p) { return p.f <= f0 + wolfe_c1 * p.t * slope0; };
    auto curvature = [&](const Trial &p) { return std::fabs(p.slope) <= -wolfe_c2 * slope0; };
    // Bracketing: extrapolate until a trial rises (or fails the decrease condition) or its
    // slope turns nonnegative; [low, high] then holds a point satisfying the conditions.
    while (trials < max_trials) {
        if (!sufficient(cur) || (trials > 1 && cur.f >= prev.f)) {
            low = prev;
            high = cur;
            bracketed = true;
            break;
        }
        copy(lb.grad_new, lb.grad_low, c.n);
        low = cur;
        if (curvature(cur)) return cur;
        if (cur.slope >= 0.0) {
            high = prev;
            bracketed = true;
            break;
        }
        const double next = cubic_step(prev, cur, cur.t + 0.01 * (cur.t - prev.t), 10.0 * cur.t);
        prev = cur;
        cur = evaluate_at(next, lb.grad_new, c);
        trials++;
    }
    if (!bracketed) {
        if (sufficient(cur) && cur.f < low.f) {
            copy(lb.grad_new, lb.grad_low, c.n);
            low = cur;
        }
        return low;
    }
    // Zoom: shrink [low, high] (low the lower end, its gradient in lb.grad_low) by safeguarded
    // cubic steps; a step within a tenth of the bracket's width from an end is moved inwards
    // unless the previous step made enough progress.
    bool small_progress = false;
    while (trials < max_trials) {
        const double lo = std::fmin(low.t, high.t), hi = std::fmax(low.t, high.t);
        if ((hi - lo) * dmax <= 1e-12 * (1.0 + std::fabs(low.t) * dmax)) break;
        double next;
        if (high.f == R_PosInf) {
            next = low.t + 0.1 * (high.t - low.t);
        } else {
            next = cubic_step(low, high, lo, hi);
            const double margin = 0.1 * (hi - lo);
            if (std::fmin(hi - next, next - lo) < margin) {
                if (small_progress || next >= hi || next <= lo) {
                    next = std::fabs(next - hi) < std::fabs(next - lo) ? hi - margin : lo + margin;
                    small_progress = false;
                } else {
                    small_progress = true;
                }
            } else {
                small_progress = false;
            }
        }
        cur = evaluate_at(next, lb.grad_new, c);
        trials++;
        if (!sufficient(cur) || cur.f >= low.f) {
            high = cur;
        } else {
            if (curvature(cur)) {
                copy(lb.grad_new, lb.grad_low, c.n);
                return cur;
            }
            if (cur.slope * (high.t - low.t) >= 0.0) high = low;
            copy(lb.grad_new, lb.grad_low, c.n);
            low = cur;
        }
    }
    return low;
}

// d = -H g by the two-loop recursion over the `stored` newest pairs (newest at row
// newest, earlier rows cyclically before it), H0 = gamma I.
void direction(LbfgsWork &lb, int stored, int newest, double gamma, int n) {
    const int m = lb.memory;
    for (int i = 0; i < n; i++) lb.dir[i] = -lb.grad[i];
    for (int k = 0, r = newest; k < stored; k++, r = (r + m - 1) % m) {
        lb.alpha[r] = lb.rho[r] * dot(lb.steps[r], lb.dir, n);
        for (int i = 0; i < n; i++) lb.dir[i] -= lb.alpha[r] * lb.changes[r][i];
    }
    for (int i = 0; i < n; i++) lb.dir[i] *= gamma;
    for (int k = 0, r = (newest + m - stored + 1) % m; k < stored; k++, r = (r + 1) % m) {
        const double beta = lb.rho[r] * dot(lb.changes[r], lb.dir, n);
        for (int i = 0; i < n; i++)
            lb.dir[i] += (lb.alpha[r] - beta) * lb.steps[r][i];
    }
}

// The gradient test: max_i |g_i| max(1, |x_i|) <= gradtol max(1, |f|).
bool gradient_small(const LbfgsWork &lb, double f, double gradtol, int n) {
    double m = 0.0;
    for (int i = 0; i < n; i++)
        m = std::fmax(m, std::fabs(lb.grad[i]) *
                             std::fmax(1.0, std::fabs(lb.point[lb.active[i]])));
    return m <= gradtol * std::fmax(1.0, std::fabs(f));
}

}  // namespace

// Minimises the objective from params (P entries, in/out) over the entries with a nonzero
// mask, its work storage in lb; writes the value and gradient at the returned point, the iteration
// (accepted step) and evaluation counts, and returns a LbfgsCode. Stops when two passes in a
// row each lower the objective by at most reltol (|f| + reltol), when the scaled gradient is
// at most gradtol, or after max_iter passes.
int lbfgs(const Objective &objective, LbfgsWork &lb, int P, double *params, const int *mask,
          int max_iter, int trace, int memory, double reltol, double gradtol, double *value,
          double *grad, int *iterations, int *evaluations) {
    lb.active = ivect(P);
    int n = 0;
    for (int i = 0; i < P; i++)
        if (mask[i]) lb.active[n++] = i;
    lb.point = vect(P);
    lb.trial = vect(P);
    lb.eval_grad = vect(P);
    copy(params, lb.point, P);
    copy(params, lb.trial, P);
    lb.grad = vect(n);
    lb.grad_low = vect(n);
    lb.grad_new = vect(n);
    lb.dir = vect(n);
    lb.rho = vect(memory);
    lb.alpha = vect(memory);
    lb.count = n;
    lb.memory = memory;
    if (n > 0) {
        lb.steps = dmatrix(memory - 1, n - 1);
        lb.changes = dmatrix(memory - 1, n - 1);
    }
    Counts c = {objective, lb, n, 0};
    double f = objective.value_gradient(objective.model, lb.point, lb.eval_grad);
    c.evaluations = 1;
    for (int i = 0; i < n; i++) lb.grad[i] = lb.eval_grad[lb.active[i]];
    if (trace) trace_line(true, "initial  value %f \n", f);
    int code = LBFGS_CONVERGED, iter = 0, stored = 0, newest = memory - 1, small_steps = 0;
    double gamma = 1.0;
    if (!R_FINITE(f) || !all_finite(lb.grad, n)) code = LBFGS_NOT_FINITE;
    while (code == LBFGS_CONVERGED && n > 0 && !gradient_small(lb, f, gradtol, n)) {
        if (iter >= max_iter) {
            code = LBFGS_LIMIT;
            break;
        }
        double t = 1.0;
        if (stored > 0) direction(lb, stored, newest, gamma, n);
        double slope = stored > 0 ? dot(lb.grad, lb.dir, n) : 0.0;
        if (stored == 0 || !R_FINITE(slope) || slope >= 0.0 || !all_finite(lb.dir, n)) {
            // steepest descent, first step of unit length (at most 1); a gradient whose squared
            // length overflows is scaled by its largest entry first, so the slope stays finite
            stored = 0;
            for (int i = 0; i < n; i++) lb.dir[i] = -lb.grad[i];
            slope = -dot(lb.grad, lb.grad, n);
            t = std::fmin(1.0, 1.0 / std::sqrt(-slope));
            if (!R_FINITE(slope)) {
                double top = 0.0;
                for (int i = 0; i < n; i++) top = std::fmax(top, std::fabs(lb.grad[i]));
                for (int i = 0; i < n; i++) lb.dir[i] = -lb.grad[i] / top;
                slope = dot(lb.grad, lb.dir, n);
                t = 1.0 / std::sqrt(dot(lb.dir, lb.dir, n));
            }
        }
        const Trial found = line_search(f, slope, t, c);
        if (found.t == 0.0) {
            if (stored == 0) {
                code = LBFGS_NO_PROGRESS;
                break;
            }
            stored = 0;  // the history led nowhere: try steepest descent once more
            continue;
        }
        // the new point, and the step pair (s, y) written over the oldest pair's row; the pair
        // joins the history when its curvature s'y is positive, else that row drops out
        const int row = (newest + 1) % memory;
        double *s = lb.steps[row], *y = lb.changes[row];
        for (int i = 0; i < n; i++) {
            const int a = lb.active[i];
            const double x = lb.point[a] + found.t * lb.dir[i];
            s[i] = x - lb.point[a];
            lb.point[a] = x;
            y[i] = lb.grad_low[i] - lb.grad[i];
            lb.grad[i] = lb.grad_low[i];
        }
        const double sy = dot(s, y, n), yy = dot(y, y, n);
        if (sy > 1e-10 * yy && yy > 0.0) {
            newest = row;
            lb.rho[row] = 1.0 / sy;
            gamma = sy / yy;
            if (stored < memory) stored++;
        } else if (stored == memory) {
            stored--;
        }
        const double previous = f;
        f = found.f;
        iter++;
        if (trace && iter % 10 == 0) trace_line(true, "iter%4d value %f\n", iter, f);
        // two passes in a row of little progress: one alone may be a short step on a plateau
        small_steps = previous - f <= reltol * (std::fabs(previous) + reltol) ? small_steps + 1 : 0;
        if (small_steps == 2) break;
    }
    *value = f;
    copy(lb.point, params, P);
    for (int i = 0; i < P; i++) grad[i] = 0.0;
    for (int i = 0; i < n; i++) grad[lb.active[i]] = lb.grad[i];
    *iterations = iter;
    *evaluations = c.evaluations;
    if (trace) {
        trace_line(false, "final  value %f \n", f);
        if (code == LBFGS_LIMIT) trace_line(false, "stopped after %i iterations\n", iter);
        else if (code == LBFGS_NOT_FINITE)
            trace_line(false, "stopped: the objective is not finite at the start\n");
        else trace_line(false, "converged\n");
    }
    release_lbfgs_work(lb);
    return code;
}

}  // namespace qx
