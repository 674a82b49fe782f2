/*
 * Pairs rows with columns by an exact method or by one of two approximations, chosen in Solve. The
 * exact method reduces a copy of the costs until enough zeros can be starred, one star per pair,
 * and passes its state from step to step in a Work object. The approximations take the cheapest
 * cells from a copy in which FLT_MAX marks a cell that can't be used; the first one settles forced
 * choices before that. Only the approximations give FLT_MAX this meaning.
 */
#include "HungarianAlg.h"

#include <cfloat>

// Working storage of the exact method, released when Solve returns.
struct AssignmentProblemSolver::Work {
    size_t rows = 0;
    size_t columns = 0;
    // The number of stars a finished assignment has: the smaller of rows and columns.
    size_t minDim = 0;
    std::vector<float> dist;
    // Star marks the pairs chosen so far, at most one in a row and one in a column. Prime marks
    // zeros that could replace a star. NewStar is where step4 builds the next set of stars while
    // it still reads the old one.
    std::vector<char> star, newStar, prime;
    std::vector<char> coveredColumns, coveredRows;

    size_t at(size_t row, size_t col) const { return row + rows * col; }
};

float AssignmentProblemSolver::Solve(const std::vector<float>& costs, size_t rows, size_t columns,
                                     std::vector<int>& assignment, TMethod method)
{
    assignment.resize(rows, -1);
    float cost = 0;
    switch (method) {
    case Optimal:
        assignmentoptimal(assignment, cost, costs, rows, columns);
        break;
    case Suboptimal1:
        assignmentsuboptimal1(assignment, cost, costs, rows, columns);
        break;
    case Suboptimal2:
        assignmentsuboptimal2(assignment, cost, costs, rows, columns);
        break;
    default:
        return 0;
    }
    return cost;
}

void AssignmentProblemSolver::assignmentoptimal(std::vector<int>& assignment, float& cost,
                                                const std::vector<float>& costs, size_t rows,
                                                size_t columns)
{
    // With no rows or no columns there is nothing to pair, and the cost stays 0.
    if (rows == 0 || columns == 0)
        return;
    Work w;
    w.rows = rows;
    w.columns = columns;
    // The steps change this copy, so the total is later summed from the untouched costs.
    w.dist.assign(costs.begin(), costs.begin() + rows * columns);
    w.star.assign(rows * columns, 0);
    w.newStar.assign(rows * columns, 0);
    w.prime.assign(rows * columns, 0);
    w.coveredColumns.assign(columns, 0);
    w.coveredRows.assign(rows, 0);

    // Reduce each line of the smaller dimension by its minimum, then star the
    // first zero of each line whose crossing line is still free.
    auto reduceAndStar = [&w](size_t lines, size_t crosses, auto index, std::vector<char>& crossTaken) {
        // Each line of the smaller dimension ends up in exactly one pair, so taking a constant off
        // it lowers every full assignment by the same amount and leaves the best one unchanged.
        // Costs 4, 2, 7 become 2, 0, 5. The minimum minus itself is exactly 0, which is why the
        // later comparisons with 0.0f work.
        for (size_t line = 0; line < lines; ++line) {
            float minValue = w.dist[index(line, 0)];
            for (size_t cross = 1; cross < crosses; ++cross)
                minValue = std::min(minValue, w.dist[index(line, cross)]);
            for (size_t cross = 0; cross < crosses; ++cross)
                w.dist[index(line, cross)] -= minValue;
        }
        for (size_t line = 0; line < lines; ++line) {
            for (size_t cross = 0; cross < crosses; ++cross) {
                const size_t i = index(line, cross);
                if (w.dist[i] == 0.0f && !crossTaken[cross]) {
                    w.star[i] = 1;
                    // With rows <= columns, crossTaken is coveredColumns itself and both writes
                    // hit the same flag. Otherwise crossTaken is coveredRows, and the column comes
                    // from the index: with 3 rows, cell 7 lies in column 7 / 3 = 2.
                    crossTaken[cross] = 1;
                    // The column of a star is covered either way.
                    w.coveredColumns[i / w.rows] = 1;
                    break;
                }
            }
        }
    };
    if (rows <= columns) {
        w.minDim = rows;
        reduceAndStar(rows, columns, [&w](size_t row, size_t col) { return w.at(row, col); },
                      w.coveredColumns);
    } else {
        w.minDim = columns;
        reduceAndStar(columns, rows, [&w](size_t col, size_t row) { return w.at(row, col); },
                      w.coveredRows);
        // The row flags only served to mark rows already taken by a star. The search must start
        // with no row covered, because step3 and step5 skip covered rows.
        std::fill(w.coveredRows.begin(), w.coveredRows.end(), 0);
    }

    // Step 2b finishes once every column of the smaller dimension holds a star;
    // otherwise prime zeros (step 3), adjusting the matrix (step 5) until a
    // primed zero starts an augmenting path (step 4), and count again (step 2a).
    while (!step2b(assignment, w)) {
        // Example with rows (1, 2) and (1, 3): reduction gives (0, 1) and (0, 2), and only column
        // 0 gets a star. Step3 finds no free zero, so step5 subtracts 1 from column 1, giving (0,
        // 0) and (0, 1). Step3 then primes (0, 1), covers row 0, frees column 0 and returns (1,
        // 0). Step4 moves the stars to (0, 1) and (1, 0), for a cost of 2 + 1 = 3.
        size_t row = 0;
        size_t col = 0;
        while (!step3(w, row, col))
            step5(w);
        step4(w, row, col);
        // Step3 may have uncovered starred columns, so the column flags must be renewed before
        // step2b counts them. Each round adds one starred column, which bounds the loop by minDim.
        step2a(w);
    }
    computeassignmentcost(assignment, cost, costs, rows);
}

void AssignmentProblemSolver::buildassignmentvector(std::vector<int>& assignment, const Work& w)
{
    for (size_t row = 0; row < w.rows; ++row) {
        for (size_t col = 0; col < w.columns; ++col) {
            // A row holds at most one star, so the first one found settles its column.
            if (w.star[w.at(row, col)]) {
                assignment[row] = static_cast<int>(col);
                break;
            }
        }
    }
}

void AssignmentProblemSolver::computeassignmentcost(const std::vector<int>& assignment, float& cost,
                                                    const std::vector<float>& costs, size_t rows)
{
    for (size_t row = 0; row < rows; ++row) {
        // With 2 rows and the assignment 1, 0 this adds costs[2] and costs[1].
        if (assignment[row] >= 0)
            cost += costs[row + rows * static_cast<size_t>(assignment[row])];
    }
}

void AssignmentProblemSolver::step2a(Work& w)
{
    // Flags are only set here, never cleared. That is enough because step4 leaves a star in each
    // column that had one, so a column still covered from before is rightly covered.
    for (size_t col = 0; col < w.columns; ++col) {
        for (size_t row = 0; row < w.rows; ++row) {
            if (w.star[w.at(row, col)]) {
                w.coveredColumns[col] = 1;
                break;
            }
        }
    }
}

bool AssignmentProblemSolver::step2b(std::vector<int>& assignment, Work& w)
{
    size_t covered = 0;
    for (char c : w.coveredColumns)
        covered += c ? 1 : 0;
    if (covered != w.minDim)
        return false;
    buildassignmentvector(assignment, w);
    return true;
}

// Looks for zeros outside the covered lines and primes them. True hands step4 the start of its
// path; false means that no uncovered zero is left and step5 has to make one. Covers and primes
// stay in place between calls, so a search resumes after step5 instead of starting over.
bool AssignmentProblemSolver::step3(Work& w, size_t& primeRow, size_t& primeCol)
{
    for (;;) {
        bool found = false;
        for (size_t col = 0; col < w.columns; ++col) {
            if (w.coveredColumns[col])
                continue;
            for (size_t row = 0; row < w.rows; ++row) {
                if (w.coveredRows[row] || w.dist[w.at(row, col)] != 0.0f)
                    continue;
                w.prime[w.at(row, col)] = 1;
                size_t starCol = 0;
                for (; starCol < w.columns; ++starCol) {
                    if (w.star[w.at(row, starCol)])
                        break;
                }
                if (starCol == w.columns) {
                    primeRow = row;
                    primeCol = col;
                    return true;
                }
                // The star in this row could move to the primed zero, so the row is covered and
                // the star's column opened for the search. Covering the row also limits it to one
                // prime, which step4 relies on.
                w.coveredRows[row] = 1;
                w.coveredColumns[starCol] = 0;
                found = true;
                break;
            }
        }
        // A column opened during the pass may lie left of the current one, so another pass follows
        // each find. Each find covers one more row, so the passes come to an end.
        if (!found)
            return false;
    }
}

// Walks from the free prime to the star in its column, on to the prime in that star's row, and so
// on until a column has no star. Primes on the path become stars and its stars are dropped, which
// leaves one star more than before.
void AssignmentProblemSolver::step4(Work& w, size_t row, size_t col)
{
    // The walk must look up the old stars. Were they changed in place, starRowIn could find the
    // star just set in the column and not the one to be removed.
    w.newStar = w.star;
    w.newStar[w.at(row, col)] = 1;

    auto starRowIn = [&w](size_t column) {
        for (size_t r = 0; r < w.rows; ++r) {
            if (w.star[w.at(r, column)])
                return r;
        }
        return w.rows;
    };

    size_t starCol = col;
    size_t starRow = starRowIn(starCol);
    // A row index equal to rows means that the column has no star, which ends the path.
    while (starRow < w.rows) {
        w.newStar[w.at(starRow, starCol)] = 0;
        size_t primeCol = 0;
        for (; primeCol < w.columns; ++primeCol) {
            // A prime is found here: a star in a primed zero's column has had its row covered by
            // step3, which happens only after a zero in that row was primed.
            if (w.prime[w.at(starRow, primeCol)])
                break;
        }
        w.newStar[w.at(starRow, primeCol)] = 1;
        starCol = primeCol;
        starRow = starRowIn(starCol);
    }

    // Primes and row covers belong to the old stars and would mislead the next search.
    std::fill(w.prime.begin(), w.prime.end(), 0);
    w.star = w.newStar;
    std::fill(w.coveredRows.begin(), w.coveredRows.end(), 0);
}

// Moves the smallest uncovered value h so that a new zero appears. Uncovered cells lose h, cells
// covered twice gain h, and cells covered once keep their value, so starred and primed zeros stay
// zero.
void AssignmentProblemSolver::step5(Work& w)
{
    float h = FLT_MAX;
    for (size_t row = 0; row < w.rows; ++row) {
        if (w.coveredRows[row])
            continue;
        for (size_t col = 0; col < w.columns; ++col) {
            if (!w.coveredColumns[col] && w.dist[w.at(row, col)] < h)
                h = w.dist[w.at(row, col)];
        }
    }
    for (size_t row = 0; row < w.rows; ++row) {
        if (!w.coveredRows[row])
            continue;
        for (size_t col = 0; col < w.columns; ++col)
            w.dist[w.at(row, col)] += h;
    }
    for (size_t col = 0; col < w.columns; ++col) {
        if (w.coveredColumns[col])
            continue;
        for (size_t row = 0; row < w.rows; ++row)
            w.dist[w.at(row, col)] -= h;
    }
}

// Takes the cheapest cell left, then blocks its row and column with FLT_MAX, until nothing is
// left. On a tie the lowest row wins, then the lowest column. The total may exceed the optimum:
// rows (1, 2) and (1, 3) give 1 + 3 = 4, where the exact method finds 3.
void AssignmentProblemSolver::greedy(std::vector<int>& assignment, float& cost,
                                     std::vector<float>& work, size_t rows, size_t columns)
{
    for (;;) {
        float minValue = FLT_MAX;
        size_t minRow = 0;
        size_t minCol = 0;
        for (size_t row = 0; row < rows; ++row) {
            for (size_t col = 0; col < columns; ++col) {
                const float value = work[row + rows * col];
                if (value != FLT_MAX && value < minValue) {
                    minValue = value;
                    minRow = row;
                    minCol = col;
                }
            }
        }
        if (minValue == FLT_MAX)
            return;
        assignment[minRow] = static_cast<int>(minCol);
        cost += minValue;
        for (size_t col = 0; col < columns; ++col)
            work[minRow + rows * col] = FLT_MAX;
        for (size_t row = 0; row < rows; ++row)
            work[row + rows * minCol] = FLT_MAX;
    }
}

void AssignmentProblemSolver::assignmentsuboptimal2(std::vector<int>& assignment, float& cost,
                                                    const std::vector<float>& costs, size_t rows,
                                                    size_t columns)
{
    // The copy is needed because greedy overwrites cells; costs must hold at least rows * columns
    // values.
    std::vector<float> work(costs.begin(), costs.begin() + rows * columns);
    greedy(assignment, cost, work, rows, columns);
}

void AssignmentProblemSolver::assignmentsuboptimal1(std::vector<int>& assignment, float& cost,
                                                    const std::vector<float>& costs, size_t rows,
                                                    size_t columns)
{
    std::vector<float> work(costs.begin(), costs.begin() + rows * columns);
    auto at = [rows](size_t row, size_t col) { return row + rows * col; };

    // These count the usable cells of each row and column. They are lowered when the pruning below
    // removes a cell, but not when a pair is picked.
    std::vector<int> validInRow(rows, 0);
    std::vector<int> validInCol(columns, 0);
    bool anyInfinite = false;
    bool anyValid = false;
    for (size_t row = 0; row < rows; ++row) {
        for (size_t col = 0; col < columns; ++col) {
            if (work[at(row, col)] != FLT_MAX) {
                ++validInRow[row];
                ++validInCol[col];
                anyValid = true;
            } else {
                anyInfinite = true;
            }
        }
    }

    // Without an FLT_MAX cell no choice is forced, and the greedy loop does all the work.
    if (anyInfinite) {
        if (!anyValid)
            return;

        // Rows that are the only candidate of some column give up their other columns.
        if (columns > 1) {
            // Removing a cell can leave its column with a single candidate and so force another
            // row, hence the repeats. If row 0 can use columns 0 and 1 but row 1 only column 0,
            // row 0 gives up column 0, and both rows get a pair even when (0, 0) was the cheapest
            // cell.
            bool changed = true;
            while (changed) {
                changed = false;
                for (size_t row = 0; row < rows; ++row) {
                    bool unique = false;
                    for (size_t col = 0; col < columns; ++col) {
                        if (work[at(row, col)] != FLT_MAX && validInCol[col] == 1) {
                            unique = true;
                            break;
                        }
                    }
                    if (!unique)
                        continue;
                    for (size_t col = 0; col < columns; ++col) {
                        if (work[at(row, col)] != FLT_MAX && validInCol[col] > 1) {
                            work[at(row, col)] = FLT_MAX;
                            --validInRow[row];
                            --validInCol[col];
                            changed = true;
                        }
                    }
                }
            }
        }

        // A line (row, then column) with several candidates, each of which is
        // the only candidate of its crossing line, takes the cheapest.
        auto pickUnique = [&work](size_t lines, size_t crosses, const std::vector<int>& validInLine,
                                  const std::vector<int>& validInCross, auto index, auto assign) {
            // If row 0 alone can use columns 0 and 1, at costs 5 and 3, it takes column 1. The
            // counts date from before the picks, so only work tells what is still free.
            for (size_t line = 0; line < lines; ++line) {
                if (validInLine[line] <= 1)
                    continue;
                bool onlyUnique = true;
                for (size_t cross = 0; cross < crosses && onlyUnique; ++cross) {
                    if (work[index(line, cross)] != FLT_MAX && validInCross[cross] > 1)
                        onlyUnique = false;
                }
                if (!onlyUnique)
                    continue;
                float minValue = FLT_MAX;
                size_t minCross = 0;
                for (size_t cross = 0; cross < crosses; ++cross) {
                    const float value = work[index(line, cross)];
                    if (value != FLT_MAX && validInCross[cross] == 1 && value < minValue) {
                        minValue = value;
                        minCross = cross;
                    }
                }
                // A line emptied by an earlier pick has nothing left to take.
                if (minValue == FLT_MAX)
                    continue;
                assign(line, minCross, minValue);
                for (size_t l = 0; l < lines; ++l)
                    work[index(l, minCross)] = FLT_MAX;
                for (size_t c = 0; c < crosses; ++c)
                    work[index(line, c)] = FLT_MAX;
            }
        };
        auto assignPair = [&](size_t row, size_t col, float value) {
            assignment[row] = static_cast<int>(col);
            cost += value;
        };
        pickUnique(rows, columns, validInRow, validInCol,
                   [&](size_t row, size_t col) { return at(row, col); }, assignPair);
        // The same rule with the roles swapped; the second lambda puts row and column back in the
        // order assignPair expects.
        pickUnique(columns, rows, validInCol, validInRow,
                   [&](size_t col, size_t row) { return at(row, col); },
                   [&](size_t col, size_t row, float value) { assignPair(row, col, value); });
    }

    // Pairs whatever the forced choices left over, adding to the same cost.
    greedy(assignment, cost, work, rows, columns);
}
