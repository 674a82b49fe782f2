#pragma once

// Rectangular assignment: each row to at most one column and each column to
// at most one row, as many pairs as the smaller dimension, least total cost.
// Costs are stored column by column: (row, col) is at row + rows * col.

#include <cstddef>
#include <vector>

class AssignmentProblemSolver
{
public:
    enum TMethod { Optimal, Suboptimal1, Suboptimal2 };

    // assignment gets one entry per row: the column, or -1. Returns the total
    // cost of the assigned pairs, taken from costs.
    float Solve(const std::vector<float>& costs, size_t rows, size_t columns,
                std::vector<int>& assignment, TMethod method);

private:
    struct Work;

    void assignmentoptimal(std::vector<int>& assignment, float& cost,
                           const std::vector<float>& costs, size_t rows, size_t columns);
    void assignmentsuboptimal1(std::vector<int>& assignment, float& cost,
                               const std::vector<float>& costs, size_t rows, size_t columns);
    void assignmentsuboptimal2(std::vector<int>& assignment, float& cost,
                               const std::vector<float>& costs, size_t rows, size_t columns);

    void buildassignmentvector(std::vector<int>& assignment, const Work& w);
    void computeassignmentcost(const std::vector<int>& assignment, float& cost,
                               const std::vector<float>& costs, size_t rows);

    // The steps of the exact method. step2b: true when finished (assignment
    // built); step3: true with the primed zero that has no star in its row.
    void step2a(Work& w);
    bool step2b(std::vector<int>& assignment, Work& w);
    bool step3(Work& w, size_t& primeRow, size_t& primeCol);
    void step4(Work& w, size_t row, size_t col);
    void step5(Work& w);

    // The greedy loop shared by both approximations, on a working copy.
    static void greedy(std::vector<int>& assignment, float& cost, std::vector<float>& work,
                       size_t rows, size_t columns);
};
