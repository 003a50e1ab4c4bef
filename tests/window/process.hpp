// Child processes for the window tests: started in a folder with a chosen environment, their output kept in files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An environment as NAME=value entries.
using Environment = std::vector<std::string>;

// This process's environment without the variables that choose a display or where Qt keeps its runtime files.
Environment environmentWithoutDisplay();

// A running child; killed and reaped when it goes out of scope if it has not ended by then.
class Process {
  public:
    // Starts argv[0] (looked up in PATH) in folder dir, standard output and error going to the two files; with
    // addressSpaceBytes, the child's address space (RLIMIT_AS) is limited to that many bytes before exec; with a
    // passedFd of 0 or more, the child gets that descriptor as its descriptor passedFdNumber; with ownGroup, the
    // child leads a process group of its own (its id), which the processes it starts stay in unless they leave it.
    Process(const std::vector<std::string>& argv, const std::string& dir, const Environment& environment,
            const std::string& outPath, const std::string& errPath,
            std::optional<std::uint64_t> addressSpaceBytes = std::nullopt, int passedFd = -1, bool ownGroup = false);
    // The descriptor number a passed descriptor has in the child.
    static constexpr int passedFdNumber = 3;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Whether the child has not ended yet.
    bool running();
    // Waits at most timeout for the child to end; its exit status (128 + signal if a signal ended it) or nothing.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    pid_t id() const { return pid_; }
    // Resident memory of the running child in KiB (VmRSS), or -1 once it has ended.
    long residentKilobytes() const;
    // The most resident memory the child ever had, in KiB; known once it has ended, -1 before.
    long peakResidentKilobytes() const { return peakKilobytes_; }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    long peakKilobytes_ = -1;
};

// The result of a short command: exit status (-1 if it had to be killed) and what it printed.
struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a command to its end, killing it after timeout; its output goes through files in scratchDir.
CommandResult runCommand(const std::vector<std::string>& argv, const Environment& environment,
                         const std::string& scratchDir,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// The whole content of a file, or an empty string if it cannot be read.
std::string readFile(const std::string& path);

// Makes a fresh private (0700) folder under the temporary folder and returns its path.
std::string makeTemporaryFolder(const std::string& prefix);
