// pelkor-measure as a process of its own, so a test can signal it or close its
// output as a terminal or a pipe would: standard output on a pipe (or a file
// given), standard error in a file. POSIX only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

class CProgram {
  public:
    CProgram(const std::vector<std::string>& args, const std::filesystem::path& errFile,
             const char* stdoutFile = nullptr) {
        std::vector<std::string> all = {PELKOR_MEASURE_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2] = {-1, -1};
        if (stdoutFile == nullptr && pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdoutFile == nullptr) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
            posix_spawn_file_actions_addclose(&actions, fds[0]);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutFile, O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The test's own dispositions are not the program's business.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t all_signals, none;
        sigfillset(&all_signals);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all_signals);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ) != 0) pid = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        if (fds[1] >= 0) close(fds[1]);
        out = fds[0];
    }
    ~CProgram() {
        if (pid > 0 && status < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        CloseOutput();
    }
    void CloseOutput() {
        if (out >= 0) close(out);
        out = -1;
    }
    // Reads standard output until it holds `lines` lines or 60 s passed.
    bool WaitForLines(int lines) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::count(text.begin(), text.end(), '\n') < lines) {
            if (std::chrono::steady_clock::now() > until) return false;
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0) return false;
            text.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    // The exit status once the process ends within `seconds`; -1 if it did not.
    int WaitExit(int seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            int raw = 0;
            if (waitpid(pid, &raw, WNOHANG) == pid) {
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                return status;
            }
            // Keep the pipe drained, so the program never waits on it.
            if (out >= 0) {
                pollfd p{out, POLLIN, 0};
                char buffer[4096];
                if (poll(&p, 1, 0) > 0 && read(out, buffer, sizeof buffer) <= 0) CloseOutput();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    pid_t pid = -1;
    int out = -1;
    int status = -1;
    std::string text;  // standard output so far
};
