// Windows the operator opens from the dialog, held until no measurement cycle
// is running.
//
// A menu, a save dialog or a box runs an event loop of its own. Opened from a
// handler that the cycle dispatches while it waits for the instrument, that
// loop runs inside the cycle, and the cycle receives nothing until the window
// closes: a menu held open for 3 s ends in an acquisition timeout. So such a
// request made during a cycle waits for the cycle to return and is served
// then; the controls' own handlers still run inside the cycle as before.
// Cycles that the run timer starts while such a window is open run inside its
// loop and keep measuring.
#pragma once

#include <functional>
#include <map>

class CBetweenCycles {
  public:
    // Around every measurement cycle the dialog runs. (Not MeasurementState's
    // busy flag: a stream holds that for as long as it runs, and it dispatches
    // nothing that a window could hold up.)
    void Begin() { ++inCycle_; }
    void End() { --inCycle_; }

    // Runs action now when no cycle runs, otherwise once the cycle has
    // returned. A later request of the same kind replaces a waiting one: two
    // right-clicks during a cycle open one menu.
    void Run(int kind, std::function<void()> action);
    // Called where a cycle has returned: serves the waiting requests in the
    // order of their kinds. Does nothing inside a cycle, or inside a window it
    // is already serving (the rest wait until that one closes).
    void CycleReturned();
    int Waiting() const { return static_cast<int>(waiting_.size()); }

  private:
    int inCycle_ = 0;
    std::map<int, std::function<void()>> waiting_;
    bool serving_ = false;
};
