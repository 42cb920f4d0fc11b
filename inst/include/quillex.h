/* quillex.h - the twenty entry points of the quillex core.
 * Every entry point returns nothing and takes only pointers (R's .C convention): int for counts,
 * flags and indices, double for parameters and results, float for case data. Matrices are
 * flattened column by column: element (case i, column k) of n rows is at i + k*n. */
#ifndef QUILLEX_H
#define QUILLEX_H

/* Exported from a build with hidden visibility (ELF, Mach-O); a Windows DLL lists its exports
 * in src/quillex-win.def instead, and its compilers ignore visibility with a warning. */
#if defined(__GNUC__) && !defined(_WIN32)
#define QX_ENTRY __attribute__((visibility("default")))
#else
#define QX_ENTRY
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* parametric family: network, training set, objective, minimiser, prediction, Hessian */
QX_ENTRY void set_tolknet(int *sizes, int *conn_start, int *conn_source, double *decay,
                          int *first_linear, int *entropy, int *softmax, int *censored,
                          int *dist, float *dist_param, int *grid, float *scale_divisor);
QX_ENTRY void unset_tolknet(void);
QX_ENTRY void set_tolktrain(int *n, float *data, float *weights, float *times);
QX_ENTRY void unset_tolktrain(void);
QX_ENTRY void tolkdfunc(double *params, double *grad, double *value);
QX_ENTRY void tolkdovm(int *n, double *params, double *value, int *max_iter, int *trace,
                       int *mask);
QX_ENTRY void tolknntest(int *n, float *inputs, float *outputs, double *weights,
                         int *want_hazard, int *want_grid, float *hazard, double *grid_out);
QX_ENTRY void tolknnHessian(double *weights, double *hessian);

/* proportional-hazards families: network, training stores, fits, prediction, Hessian */
QX_ENTRY void set_phtnet(int *sizes, int *conn_start, int *conn_source, int *first_linear,
                         float *decay);
QX_ENTRY void unset_phtnet(void);
QX_ENTRY void set_phtrain(int *n, float *inputs, int *status);
QX_ENTRY void unset_phtrain(void);
QX_ENTRY void set_phttrain(int *n, float *inputs, int *status, int *time_count,
                           int *time_index, float *time_points);
QX_ENTRY void unset_phttrain(void);
QX_ENTRY void phdoit(int *n, float *inputs, int *status, int *param_count, double *params,
                     double *value, int *max_iter, int *trace, int *mask, double *hazard,
                     double *hessian, int *want_hazard, int *want_hessian);
QX_ENTRY void phtdoit(int *n, float *inputs, int *status, int *param_count, double *params,
                      double *value, int *max_iter, int *trace, int *mask, double *hazard,
                      double *hessian, int *want_hazard, int *want_hessian, int *time_count,
                      int *time_index, float *time_points);
QX_ENTRY void pred_phnnet(int *n, float *inputs, double *weights, float *outputs);
QX_ENTRY void pred_phtnnet(int *n, float *inputs, double *weights, float *outputs,
                           int *time_count, float *time_points);
QX_ENTRY void phtfunc2(double *params, double *hessian);

/* any model: penalised objective and gradient of the loaded model */
QX_ENTRY void phtfunc(double *params, double *grad, double *value);

#ifdef __cplusplus
}
#endif

#endif
