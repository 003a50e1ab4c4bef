// The memory a run's images take, what the machine can give, and the allocator policy for the live passes.
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

// What the GUI backend takes, measured once on one set-up: its Qt build (Debian 12's OpenCV 4.6 with Qt 5) under
// X with Mesa's software renderer (llvmpipe), in OpenGL windows, as the growth of the process's address space
// (VmSize, addressSpaceInUse); `startup_bench --address-space` measures the same deltas again.
// - shownBytesPerPixel, 20: for each pixel of an image shown, its RGB copy, the texture and the window's buffers.
//   A 4000 x 3000 source on screens of 1366 x 768 to 4800 x 2400 grew the address space by 13 to 20 bytes per
//   shown pixel beyond the program's own images; rounded up. Plain windows take less.
// - shownBytesOnce, 128 MiB: what the backend takes once the first images show, whatever their size (threads, their
//   stacks and heaps). The address space peaked about 64 MiB above what it held with a 1 x 1 photo; 128 leaves room to
//   spare.
// - backendStartBytes, 768 MiB: what the backend needs to start, beyond what the process has before its first
//   window (its libraries, the OpenGL driver and the LLVM it compiles shaders with among them, fonts, threads and
//   the connection's buffers), with no more than the window system's own libraries loaded before it. Under
//   address-space limits, with less than about 700 MB left the first OpenGL context crashed inside the driver or
//   Qt could not start its threads, depending on where the limit fell; rounded up.
constexpr std::int64_t shownBytesPerPixel = 20;
constexpr std::int64_t shownBytesOnce = std::int64_t{128} << 20;
constexpr std::int64_t backendStartBytes = std::int64_t{768} << 20;

// The bytes of the images every run makes from the photograph: its three planes and two colour enlargements (the
// fixed one and one live one).
std::int64_t imageBytes(cv::Size source, cv::Size target);

// The bytes that a run needs beyond what it holds at its peak: the larger of two phases. Loading, until the photo
// is loaded: the file read whole (fileBytes) with the decoded colour image and a copy of it turned upright, which a
// JPEG's Exif data may ask for (counted always: the header does not tell). Running: the source colour image unless
// it is loaded already, imageBytes, the photograph as "Original" shows it, and what the backend holds to show that
// and the two views (pictures of size `view`).
std::int64_t bytesStillNeeded(cv::Size source, cv::Size target, cv::Size originalImage, cv::Size view,
                              bool sourceLoaded, std::int64_t fileBytes);

// The bytes of address space this process has mapped, or -1 when that cannot be read.
std::int64_t addressSpaceInUse();

// The bytes the address-space limit leaves this process, or -1 when no limit is set.
std::int64_t addressSpaceLeft();

// The bytes this process can still be given: the memory the system has available, and no more than the
// address-space limit leaves when one is set. -1 when neither can be read.
std::int64_t bytesAvailable();

// Keeps freed memory in the heap and takes large blocks from it rather than from fresh mappings, so that each
// live pass reuses the pages of the last one instead of faulting in new ones. A process-wide allocator policy,
// set once at start-up: the C library maps blocks above its mmap threshold afresh every time, and that threshold
// tops out at 32 MiB, so without this every enlargement of a large photo would be mapped and faulted in anew.
void reuseImageMemory();

// Has every thread allocate from the one heap. The C library otherwise gives each thread that allocates a heap
// of its own, up to eight for each CPU, and reserves 64 MiB of address space for each: the window system's and
// the enlargement's threads grow with the CPUs, so on a machine of 8 CPUs these reservations came to 1.8 GB,
// which an address-space limit counts in full. A process-wide allocator policy, set once at start-up before any
// thread allocates; the run's threads allocate a few rows a pass, so they hardly wait for each other.
void shareOneHeap();

// Makes the next `bytes` of the heap, which the images of the run will take, ask the kernel for transparent huge
// pages: a large image is then faulted in hundreds of times faster than page by page. The heap keeps what is
// freed (reuseImageMemory), so the images that follow are carved from this range. Does nothing where the C
// library or the kernel offers no such thing.
void preferHugePages(std::int64_t bytes);

// The one line the program prints on standard error when memory runs short, under the program's name, with what it
// knows of why.
std::string memoryShortage(const std::string& detail);

// Why the window system cannot start under the address-space limit, the detail of memoryShortage's line; empty when
// it can.
std::string backendStartShortage();

// Why a run with this photograph and these shown sizes does not fit in what the machine can give (bytesStillNeeded
// against bytesAvailable), the detail of memoryShortage's line; empty when it fits.
std::string runShortage(cv::Size source, cv::Size target, cv::Size originalImage, cv::Size view, bool sourceLoaded,
                        std::int64_t fileBytes);

// A byte count in mebibytes (2^20 bytes, as the budget's constants are), rounded up: "12 MiB".
std::string megabytes(std::int64_t bytes);
