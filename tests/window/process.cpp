// Child processes of the window tests: started in a folder with a chosen environment, waited for and stopped.
#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

// Starts a child with fork and exec, its output going to files, and follows it by polling wait4
// until its end is recorded. The constructor prepares the pointers, files and limit before fork,
// and the child then only rewires itself and execs. Whether the child has ended is known only
// through waitForExit, on which running, the destructor and runCommand rely. Once it has stored a
// status, the pid is not waited for again.
extern char** environ;

namespace {

// Exit codes pass through unchanged, and a signal maps above 128 as in a shell: SIGKILL, 9, gives
// 137.
int statusFromWait(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// The '=' must follow at once, so "DISPLAY=:1" has the name DISPLAY, but "DISPLAYS=1" and
// "WAYLAND_DISPLAY=x" do not.
bool hasName(const std::string& entry, const char* name) {
    const std::size_t length = std::strlen(name);
    return entry.compare(0, length, name) == 0 && entry.size() > length && entry[length] == '=';
}

// The child's side of fork: only async-signal-safe calls until exec.
[[noreturn]] void execChild(const std::vector<char*>& argv, const std::vector<char*>& envp, const char* dir, int outFd,
                            int errFd, pid_t parent, const rlimit* addressSpace, int passedFd, bool ownGroup) {
    // Linux sends this signal when the thread that forked ends, not only the whole process, so a
    // Process should be made on a thread that outlives it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test, even when it crashes
    // The parent may have died before prctl took effect, and then no signal would come; a changed
    // parent id shows that. Like the other setup failures, it ends the child with 127.
    if (getppid() != parent) _exit(127);
    if (ownGroup && setpgid(0, 0) != 0) _exit(127);
    if (addressSpace != nullptr && setrlimit(RLIMIT_AS, addressSpace) != 0) _exit(127);
    signal(SIGPIPE, SIG_DFL);  // the test may ignore it; the child starts with the default
    if (chdir(dir) != 0) _exit(127);
    const int nullFd = open("/dev/null", O_RDONLY);
    if (nullFd < 0 || dup2(nullFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(127);
    // dup2 onto another number clears close-on-exec; a descriptor already at its number keeps it unless cleared.
    if (passedFd >= 0) {
        if (passedFd == Process::passedFdNumber ? fcntl(passedFd, F_SETFD, 0) != 0
                                                : dup2(passedFd, Process::passedFdNumber) < 0)
            _exit(127);
    }
    // The PATH searched is that of the calling process, not the one in envp. Exec returns only on
    // failure, so a program that cannot be started appears as exit status 127, not as an exception
    // in the constructor.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
}

}  // namespace

Environment environmentWithoutDisplay() {
    Environment result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (hasName(text, "DISPLAY") || hasName(text, "WAYLAND_DISPLAY") || hasName(text, "QT_QPA_PLATFORM") ||
            hasName(text, "XDG_RUNTIME_DIR"))
            continue;
        result.push_back(text);
    }
    return result;
}

Process::Process(const std::vector<std::string>& argv, const std::string& dir, const Environment& environment,
                 const std::string& outPath, const std::string& errPath, std::optional<std::uint64_t> addressSpaceBytes,
                 int passedFd, bool ownGroup) {
    // Exec takes pointers to mutable characters, so the strings are copied. The copies must not
    // change once their pointers are taken.
    std::vector<std::string> args = argv;
    Environment env = environment;
    std::vector<char*> argPointers, envPointers;
    for (std::string& a : args) argPointers.push_back(a.data());
    argPointers.push_back(nullptr);
    for (std::string& e : env) envPointers.push_back(e.data());
    envPointers.push_back(nullptr);

    // Close-on-exec drops these descriptors at exec, while the duplicates made at 1 and 2 stay
    // open.
    const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (outFd < 0 || errFd < 0) throw std::runtime_error("cannot create output files in " + dir);
    // Prepared before fork: the child may only make async-signal-safe calls.
    rlimit addressSpace{};
    // Soft and hard limit are set alike, so an unprivileged child cannot raise its own limit
    // again.
    if (addressSpaceBytes) addressSpace.rlim_cur = addressSpace.rlim_max = static_cast<rlim_t>(*addressSpaceBytes);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0)
        execChild(argPointers, envPointers, dir.c_str(), outFd, errFd, parent,
                  addressSpaceBytes ? &addressSpace : nullptr, passedFd, ownGroup);
    // From this side too, so that the group exists when the constructor returns (it fails once the child has exec'd,
    // by when the child has made the group itself).
    if (ownGroup && pid_ > 0) setpgid(pid_, pid_);
    close(outFd);
    close(errFd);
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

Process::~Process() {
    if (running()) {
        // running() has just found the child unreaped, so its pid cannot have passed to another
        // process.
        kill(pid_, SIGKILL);
        waitForExit(std::chrono::milliseconds(5000));
    }
}

bool Process::running() { return !waitForExit(std::chrono::milliseconds(0)).has_value(); }

std::optional<int> Process::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The child is checked before the deadline, so a timeout of 0 still polls once.
    while (!status_) {
        int raw = 0;
        rusage usage{};
        const pid_t done = wait4(pid_, &raw, WNOHANG, &usage);
        if (done == pid_) {
            status_ = statusFromWait(raw);
            peakKilobytes_ = usage.ru_maxrss;
            break;
        }
        // The child cannot be waited for, so -1 is stored and it counts as ended.
        if (done < 0) {
            status_ = -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

long Process::residentKilobytes() const {
    if (status_) return -1;
    std::istringstream status(readFile("/proc/" + std::to_string(pid_) + "/status"));
    for (std::string line; std::getline(status, line);) {
        // stol skips the blanks and stops at the unit: "VmRSS:  5120 kB" gives 5120. With no such
        // line the result is -1.
        if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
    }
    return -1;
}

CommandResult runCommand(const std::vector<std::string>& argv, const Environment& environment,
                         const std::string& scratchDir, std::chrono::milliseconds timeout) {
    const std::string outPath = scratchDir + "/command.out";
    const std::string errPath = scratchDir + "/command.err";
    CommandResult result;
    {
        // The inner scope ends the process before its files are read, so a command that timed out
        // is killed first and its output so far is still returned.
        Process process(argv, scratchDir, environment, outPath, errPath);
        const std::optional<int> status = process.waitForExit(timeout);
        result.status = status ? *status : -1;
    }
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string makeTemporaryFolder(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X's in place, so pattern then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + pattern);
    return pattern;
}
