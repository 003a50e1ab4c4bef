// The signals' handler: a flag set, the default action restored for the next one.
#include "interrupt.hpp"

#include <signal.h>

namespace {

std::atomic<bool>* flag = nullptr;
std::atomic<int> caught{0};

constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int signal) {
    caught = signal;
    if (flag != nullptr) flag->store(true);
}

}  // namespace

void stopOnInterrupt(std::atomic<bool>* stop) {
    flag = stop;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int signal : endingSignals) sigaction(signal, &action, nullptr);
}

int interruptingSignal() { return caught.load(); }
