#pragma once

#include <deque>
#include <utility>
#include <vector>

// The queues of records that wait for the frame of their time. A record has
// `pts`, its "PTS" / 1000 in the stream's own time base (0 without one); it
// is due on a frame of `pts` at or after it.
namespace duequeue {

// Appends `record`; beyond `limit` records the oldest go.
template <typename Record>
void push(std::deque<Record>& records, Record record, int limit)
{
    records.push_back(std::move(record));
    while (int(records.size()) > limit)
        records.pop_front();
}

// The latest due record of the first run of due records: it and every record
// before it go. False, and nothing goes, when none is due.
template <typename Record>
bool takeLatestDue(std::deque<Record>& records, double pts, Record* taken)
{
    size_t due = 0;
    while (due < records.size() && !(records[due].pts <= pts))
        ++due;
    if (due == records.size())
        return false;
    while (due + 1 < records.size() && records[due + 1].pts <= pts)
        ++due;
    *taken = std::move(records[due]);
    records.erase(records.begin(), records.begin() + long(due) + 1);
    return true;
}

// The leading due records, in queue order; they go.
template <typename Record>
std::vector<Record> takeLeadingDue(std::deque<Record>& records, double pts)
{
    std::vector<Record> taken;
    while (!records.empty() && records.front().pts <= pts) {
        taken.push_back(std::move(records.front()));
        records.pop_front();
    }
    return taken;
}

} // namespace duequeue
