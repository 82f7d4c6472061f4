// A chain of sectors kept as runs of consecutive sector numbers. The mini stream of a large
// cache spans hundreds of thousands of sectors, written mostly one after another: as a list it
// took four bytes a sector, as runs a few bytes in all.
#pragma once

#include <QtGlobal>
#include <algorithm>
#include <vector>

class SectorRuns
{
public:
    // Adds `sector` at the chain's end.
    void append(quint32 sector)
    {
        if (m_runs.empty() || quint64(sector) != m_runs.back().sector + (m_count - m_runs.back().first))
            m_runs.push_back({m_count, sector});
        ++m_count;
    }
    // Gives back the room kept for more runs, once the chain is whole.
    void shrinkToFit() { m_runs.shrink_to_fit(); }

    quint64 size() const { return m_count; }
    // The sector at `position` in the chain, below size().
    quint32 at(quint64 position) const
    {
        std::size_t run = 0;
        return at(position, run);
    }
    // The same, looking first in run `run`, the run of an earlier call (or 0), and leaving there
    // the run of `position`: sectors looked up in chain order are found without a search.
    quint32 at(quint64 position, std::size_t& run) const
    {
        if (run >= m_runs.size() || position < m_runs[run].first || position >= endOf(run)) {
            const auto after = std::upper_bound(m_runs.begin(), m_runs.end(), position,
                                                [](quint64 p, const Run& held) { return p < held.first; });
            run = std::size_t(after - m_runs.begin()) - 1;
        }
        return m_runs[run].sector + quint32(position - m_runs[run].first);
    }
    // `visit(sector)` for each sector in chain order.
    template <typename Visit> void forEach(Visit&& visit) const
    {
        for (std::size_t i = 0; i < m_runs.size(); ++i) {
            for (quint64 position = m_runs[i].first; position < endOf(i); ++position)
                visit(m_runs[i].sector + quint32(position - m_runs[i].first));
        }
    }

private:
    // Where run `run` ends: the position of the next run's first sector.
    quint64 endOf(std::size_t run) const { return run + 1 < m_runs.size() ? m_runs[run + 1].first : m_count; }

    struct Run
    {
        quint64 first;  // the position in the chain of its first sector
        quint32 sector; // that sector; those after it follow it in number up to the next run
    };
    std::vector<Run> m_runs;
    quint64 m_count = 0;
};
