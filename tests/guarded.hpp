// A block of bytes that ends exactly where an inaccessible page begins, so that any read past its end faults.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

struct GuardedBlock {
    unsigned char* data = nullptr;
    void* mapping = nullptr;
    std::size_t mappingSize = 0;

    explicit GuardedBlock(std::size_t size) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t usable = (size + page - 1) / page * page;
        mappingSize = usable + page;
        mapping = mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) std::abort();
        unsigned char* base = static_cast<unsigned char*>(mapping);
        if (mprotect(base + usable, page, PROT_NONE) != 0) std::abort();
        data = base + usable - size;
    }
    ~GuardedBlock() { munmap(mapping, mappingSize); }
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;
};
