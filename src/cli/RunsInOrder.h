// Runs of a cache's entries, told by its reader threads in any order, taken in order.
#pragma once

#include <map>
#include <utility>

// What a listing made of each run of entries [from, to), handed on in entry order: a run told
// ahead of those before it waits, with what was made of it, until they have come. Holds no lock
// of its own: the caller's lock is held around every call.
template <typename Made> class RunsInOrder
{
public:
    // Whether the run from entry `from` is the next to be taken.
    bool isNext(int from) const { return from == m_taken; }
    // `take(made)` for this run once every run before it has come, then for each waiting run
    // that comes next.
    template <typename Take> void arrive(int from, int to, Made made, Take&& take)
    {
        if (from != m_taken) {
            m_waiting.emplace(from, std::make_pair(to, std::move(made)));
            return;
        }
        take(made);
        m_taken = to;
        for (auto next = m_waiting.find(m_taken); next != m_waiting.end(); next = m_waiting.find(m_taken)) {
            take(next->second.second);
            m_taken = next->second.first;
            m_waiting.erase(next);
        }
    }
    // The entries taken so far.
    int taken() const { return m_taken; }
    bool noneWaiting() const { return m_waiting.empty(); }

private:
    int m_taken = 0;
    std::map<int, std::pair<int, Made>> m_waiting; // from, to and what was made
};
