#include "ui/dialog/between_cycles.h"

#include <utility>

void CBetweenCycles::Run(int kind, std::function<void()> action) {
    if (inCycle_ == 0 && !serving_) {
        action();
        return;
    }
    // While a request is being served (its window open) a new one waits too:
    // one window of the operator's at a time.
    waiting_[kind] = std::move(action);
}

void CBetweenCycles::CycleReturned() {
    if (inCycle_ != 0 || serving_) return;
    serving_ = true;
    while (!waiting_.empty() && inCycle_ == 0) {
        auto first = waiting_.begin();
        std::function<void()> action = std::move(first->second);
        waiting_.erase(first);
        action();
    }
    serving_ = false;
}
