/*
 * idle.h - a group's time on the bench (internal to the report library).
 *
 * Timeline keeps a group's cards as runs: a card seated at most the idle
 * bound after the end of a card before it (of any of the group's sessions)
 * joins that card's run; a run lasts from its first card's seating to its
 * last card's end. The gaps between runs are the stops. Cards may come in
 * any order (rotated files named newest first, a database's rows): the runs
 * are the same. Memory: one run a stop, never a card each.
 *
 *   Add      a card: seated and ended at (ms), of the session named by the
 *            key Session points to (kept while the report lives)
 *   Figures  wall, idle, stops and the longest StopsListed stops into G;
 *            Where names a session for the stops' words
 */
#ifndef REPORT_IDLE_H
#define REPORT_IDLE_H

#include <string>
#include <vector>

#include "report.h"

namespace report {

class Timeline {
  public:
    void Add(int64_t Seated, int64_t End, const std::string *Session, int64_t BoundMs) {
        // Cards mostly come in order: the last run goes on.
        if (!runs_.empty() && Seated >= runs_.back().From && Seated <= End && Seated - runs_.back().To <= BoundMs) {
            Run &L = runs_.back();
            if (End > L.To) {
                L.To = End;
                L.Last = Session;
            }
            return;
        }
        AddOther(Seated, End, Session, BoundMs);
    }
    template <class Name> void Figures(GroupFigures &G, Name Where) const;

  private:
    void AddOther(int64_t Seated, int64_t End, const std::string *Session, int64_t BoundMs);
    struct Run {
        int64_t From, To;
        const std::string *First, *Last;  // the sessions of its first and last card
    };
    std::vector<Run> runs_;  // in order of time, each gap longer than the bound
    struct Gap {
        int64_t Ms;
        size_t After;  // the run before it
    };
    std::vector<Gap> Longest() const;
};

template <class Name> void Timeline::Figures(GroupFigures &G, Name Where) const {
    G.WallMs = G.IdleMs = 0;
    G.Stops = 0;
    G.LongestStops.clear();
    if (runs_.empty()) return;
    G.WallMs = runs_.back().To - runs_.front().From;
    for (size_t I = 1; I < runs_.size(); ++I) G.IdleMs += runs_[I].From - runs_[I - 1].To;
    G.Stops = runs_.size() - 1;
    for (const Gap &Gp : Longest()) {
        Stop S;
        S.FromMs = runs_[Gp.After].To;
        S.ToMs = runs_[Gp.After + 1].From;
        S.Before = Where(runs_[Gp.After].Last);
        S.After = Where(runs_[Gp.After + 1].First);
        G.LongestStops.push_back(S);
    }
}

}  // namespace report

#endif
