// The stack size that a new thread of this process gets, for the tests that bound what threads add to the address
// space.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// The stack size of a new thread, or -1.
inline std::int64_t threadStackBytes() {
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0) return -1;
    std::size_t bytes = 0;
    const int status = pthread_attr_getstacksize(&attributes, &bytes);
    pthread_attr_destroy(&attributes);
    return status == 0 ? static_cast<std::int64_t>(bytes) : -1;
}
