// held_out_concordance.h - Harrell's C of a score against right-censored times, counted over
// cases sorted once (by stratum, latest time first, censored before events at a tied time):
// what cross-validation reports for each grid fit's held-out cases (the R interface's qx_cv).
#ifndef QX_PH_HELD_OUT_CONCORDANCE_H
#define QX_PH_HELD_OUT_CONCORDANCE_H

namespace qx {

// The pair counts of Harrell's C.
struct PairCounts {
    double concordant, discordant, tied_score;
};

// Over the n cases in sorted order (time, event 0/1, stratum code, rank of the score among
// 1..ranks; case k of the order is row order[k] of them, 0-based): a pair (i, j) of one
// stratum is comparable when i has an event and j's time is later, or equal with j censored;
// it is concordant when i's score is larger, discordant when smaller, tied when equal.
// `tree` holds ranks + 1 doubles of work (the counts of the scores seen, a Fenwick tree).
PairCounts held_out_pairs(int n, const int *order, const double *time, const int *event,
                          const int *stratum, const int *rank, int ranks, double *tree);

}  // namespace qx

#endif
