// held_out_concordance.cpp - the pair counts of held_out_concordance.h. The cases of a
// stratum are taken from the latest time back, one tie group at a time: its censored cases
// join the counts of the scores seen first, then each of its events is compared with every
// case seen (those at later times and the group's censored ones) through the counts of the
// scores below, at and above its own, then its events join. O(n log n).
#include "held_out_concordance.h"

namespace qx {

namespace {

// Fenwick tree over ranks 1..size: add one at a rank, count at ranks 1..r.
void tree_add(double *tree, int size, int r) {
    for (; r <= size; r += r & -r) tree[r] += 1.0;
}

double tree_below(const double *tree, int r) {
    double total = 0.0;
    for (; r > 0; r -= r & -r) total += tree[r];
    return total;
}

}  // namespace

PairCounts held_out_pairs(int n, const int *order, const double *time, const int *event,
                          const int *stratum, const int *rank, int ranks, double *tree) {
    PairCounts counts{0.0, 0.0, 0.0};
    double seen = 0.0;
    int start = 0;
    while (start < n) {
        const int row0 = order[start];
        if (start == 0 || stratum[row0] != stratum[order[start - 1]]) {  // a new stratum
            for (int r = 0; r <= ranks; r++) tree[r] = 0.0;
            seen = 0.0;
        }
        int end = start + 1;  // the tie group: one stratum, one time
        while (end < n && stratum[order[end]] == stratum[row0] && time[order[end]] == time[row0])
            end++;
        for (int k = start; k < end; k++)
            if (!event[order[k]]) {
                tree_add(tree, ranks, rank[order[k]]);
                seen += 1.0;
            }
        for (int k = start; k < end; k++) {
            const int row = order[k];
            if (!event[row]) continue;
            const double below = tree_below(tree, rank[row] - 1);
            const double at_most = tree_below(tree, rank[row]);
            counts.concordant += below;
            counts.tied_score += at_most - below;
            counts.discordant += seen - at_most;
        }
        for (int k = start; k < end; k++)
            if (event[order[k]]) {
                tree_add(tree, ranks, rank[order[k]]);
                seen += 1.0;
            }
        start = end;
    }
    return counts;
}

}  // namespace qx
