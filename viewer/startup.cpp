// The process's first settings, in the order they must be made.
#include "startup.hpp"

#include <opencv2/core/utils/logger.hpp>

#include "backend.hpp"
#include "memory.hpp"
#include "workers.hpp"

void prepareProcess(int threads) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // Before any thread starts: a thread's first allocation or free gives it a heap of its own unless the heap is
    // shared by then.
    reuseImageMemory();
    shareOneHeap();
    useOwnWorkers(threads);
    quickSoftwareShaders();
}
