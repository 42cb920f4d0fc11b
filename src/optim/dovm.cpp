// dovm.cpp - the BFGS variable-metric minimiser over the masked parameters of the objective
// it is handed. It keeps a lower-triangular approximation M of the inverse Hessian, searches along
// d = -M g with a backtracking line search, updates M after each accepted step and resets it
// to the identity when progress stalls, when the curvature condition fails, and every 2n
// iterations. Work storage lives in the MinimiserWork it is handed (state.h) for the length of
// the call.
#include <R.h>
#include <Rinternals.h>
#include "optim.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "../state/state.h"

namespace qx {

namespace {

// M(i, j) read symmetrically from its lower triangle.
inline double metric_at(double *const *metric, int i, int j) {
    return i >= j ? metric[i][j] : metric[j][i];
}

// out = M v over the n active parameters.
void metric_times(double *const *metric, const double *v, double *out, int n) {
    for (int i = 0; i < n; i++) {
        double s = 0.0;
        for (int j = 0; j < n; j++) s += metric_at(metric, i, j) * v[j];
        out[i] = s;
    }
}

}  // namespace

bool dovm(const Objective &objective, MinimiserWork &work, int param_count, double *params,
          double *value_out, int max_iter, int trace, const int *mask, float abstol_f) {
    const double abstol = abstol_f;
    work.active = static_cast<int *>(counted_calloc(param_count, sizeof(int)));
    if (!work.active) fatal_error("allocation failure in dovm()");
    int n = 0;
    for (int i = 0; i < param_count; i++)
        if (mask[i]) work.active[n++] = i;
    work.count = n;
    work.grad = vect(param_count);
    work.direction = vect(n);
    work.saved_params = vect(n);
    work.saved_grad = vect(n);
    work.metric = Lmatrix(n);
    const int *active = work.active;
    double *grad = work.grad, *dir = work.direction, *saved_x = work.saved_params,
           *saved_g = work.saved_grad;

    double f = objective.value(objective.model, params);
    double last_f = f;  // the value the objective returned most recently
    if (trace) trace_line(true, "initial  value %f \n", f);
    *value_out = f;
    objective.gradient(objective.model, params, grad);
    int iter = 1, last_reset = 1, unchanged = 0;

    for (;;) {
        poll_interrupt();
        if (last_reset == iter)
            for (int i = 0; i < n; i++)
                for (int j = 0; j <= i; j++) work.metric[i][j] = i == j ? 1.0 : 0.0;
        if (n == 0) {
            unchanged = 0;
        } else {
            for (int i = 0; i < n; i++) {
                saved_x[i] = params[active[i]];
                saved_g[i] = grad[active[i]];
            }
            double slope = 0.0;
            bool finite = true;
            for (int i = 0; i < n; i++) {
                double s = 0.0;
                for (int j = 0; j < n; j++) s -= metric_at(work.metric, i, j) * grad[active[j]];
                dir[i] = s;
                slope += s * grad[active[i]];
                finite = finite && R_FINITE(s);
            }
            // A direction with a component that is not finite gives no finite trial point at
            // any step: the pass counts as one that is not downhill.
            if (finite && slope < 0.0) {
                double step = 1.0;
                bool accepted = false;
                do {
                    unchanged = 0;
                    for (int i = 0; i < n; i++) {
                        double x = saved_x[i] + step * dir[i];
                        params[active[i]] = x;
                        if (10.0 + saved_x[i] == 10.0 + x) unchanged++;
                    }
                    if (unchanged < n) {
                        f = last_f = objective.value(objective.model, params);
                        accepted = *value_out + step * slope * 1e-4 >= f;
                        if (!accepted) step *= 0.2;
                    }
                } while (!accepted && unchanged < n);

                if (accepted && f > abstol && f < 0.99999999 * *value_out) {
                    *value_out = f;
                    objective.gradient(objective.model, params, grad);
                    iter++;
                    // BFGS update of M with the step s (in dir) and the gradient change y
                    // (in saved_g): M += (D2 s s' - z s' - s z') / D1, z = M y, D1 = s'y.
                    double d1 = 0.0;
                    for (int i = 0; i < n; i++) {
                        dir[i] *= step;
                        saved_g[i] = grad[active[i]] - saved_g[i];
                        d1 += dir[i] * saved_g[i];
                    }
                    if (d1 > 0.0) {
                        metric_times(work.metric, saved_g, saved_x, n);
                        double zy = 0.0;
                        for (int i = 0; i < n; i++) zy += saved_x[i] * saved_g[i];
                        double d2 = 1.0 + zy / d1;
                        for (int i = 0; i < n; i++)
                            for (int j = 0; j <= i; j++)
                                work.metric[i][j] +=
                                    (d2 * dir[i] * dir[j] - saved_x[i] * dir[j] -
                                     dir[i] * saved_x[j]) /
                                    d1;
                    } else {
                        last_reset = iter;
                    }
                } else {
                    unchanged = n;
                    if (last_reset < iter) {
                        unchanged = 0;
                        last_reset = iter;
                    }
                }
            } else if (last_reset == iter) {
                unchanged = n;
            } else {
                unchanged = 0;
                last_reset = iter;
            }
        }
        if (trace && iter % 10 == 0) trace_line(true, "iter%4d value %f\n", iter, last_f);
        if (iter >= max_iter) break;
        if (iter - last_reset > 2 * n) last_reset = iter;
        if (unchanged == n && last_reset == iter) break;
    }

    if (trace) {
        trace_line(false, "final  value %f \n", *value_out);
        if (iter < max_iter) trace_line(false, "converged\n");
        else trace_line(false, "stopped after %i iterations\n", iter);
    }
    release_minimiser_work(work);
    return iter >= max_iter;
}

}  // namespace qx
