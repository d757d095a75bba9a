// One writer per output. A run that writes a regular file holds an advisory
// lock on a small file beside it (".NAME.lock", holding the run's pid) from
// before it starts until it ends; a second run naming the same file (by any
// spelling: a link is followed) is refused before it touches anything. The
// lock goes with the process, so one left by a killed run takes nothing.
#pragma once

#include <memory>
#include <string>

class COutputLock {
  public:
    COutputLock();
    ~COutputLock();  // releases the lock and removes its file
    COutputLock(COutputLock&&) noexcept;
    COutputLock& operator=(COutputLock&&) noexcept;

    // Locks path's target. True without a lock for what is written in place (a
    // FIFO, a device). False with *error "PATH is being written by another run
    // (pid N)", or "cannot write PATH: reason" when the lock cannot be made.
    bool Acquire(const std::string& path, std::string* error);
    void Release();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The lock file's name for a target path.
std::string OutputLockPath(const std::string& target);
