// The process settled as the viewer settles it, before any test runs: its heap and its own workers, so that every
// parallel loop of the tests, the image library's included, runs on threads of the program's own, which
// ThreadSanitizer sees into (it cannot see into the library's own pool).
#include <opencv2/core.hpp>

#include "startup.hpp"

namespace {

const bool settled = (prepareProcess(cv::getNumberOfCPUs()), true);

}  // namespace
