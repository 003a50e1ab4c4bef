// The reference scalers' images made in the background as they are asked for, and counted against.
#include "references.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

#include <opencv2/imgproc.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "workers.hpp"

namespace {

constexpr int channels = 3;

std::size_t indexOf(Reference reference) { return static_cast<std::size_t>(reference); }

// The reference's image, or empty where memory ran short or the run ended while it was made.
cv::Mat resizedFor(ReferenceImages& images, Reference reference) {
    cv::Mat image;
    try {
        cv::resize(images.source, image, images.target, 0, 0, referenceInterpolation(reference));
    } catch (const cv::Exception&) {
        // Whatever the library reports, not only a lack of memory, comes out as an empty image,
        // which makeImages records as noRoom.
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
    // A resize that gave up has left rows unmade.
    if (images.cancelled) return {};
    return image;
}

// The thread that makes the images asked for, one after another, until the run ends.
void makeImages(ReferenceImages& images) {
    // Its resizes run on the background's workers, give way to the foreground and give up once cancelled.
    runInBackground(&images.cancelled);
    // The mutex is held only to take a request and to store its result, never during the resize,
    // so callers asking for a state are not held up by it.
    for (;;) {
        Reference reference;
        {
            std::unique_lock<std::mutex> lock(images.mutex);
            images.asked.wait(lock, [&] { return images.cancelled || !images.queue.empty(); });
            // Cancelling comes before the queue: requests still waiting at the end of the run are
            // dropped.
            if (images.cancelled) return;
            reference = images.queue.front();
            images.queue.pop_front();
        }
        cv::Mat image = resizedFor(images, reference);
        {
            const std::lock_guard<std::mutex> lock(images.mutex);
            if (images.cancelled) return;
            // State and image change under one lock, so whoever reads made also finds the image in
            // place.
            images.states[indexOf(reference)] = image.empty() ? ReferenceState::noRoom : ReferenceState::made;
            images.images[indexOf(reference)] = std::move(image);
        }
        images.ended.notify_all();
    }
}

}  // namespace

ReferenceImages::~ReferenceImages() {
    {
        // The flag is set under the mutex so that the thread cannot test its condition, miss the
        // notification and then sleep for good. The join has to finish before the members the
        // thread uses are destroyed; where no image was ever asked for there is no thread to join.
        const std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
    }
    asked.notify_all();
    if (thread.joinable()) thread.join();
}

std::unique_ptr<ReferenceImages> referenceImagesOf(const cv::Mat& source, cv::Size target) {
    auto images = std::make_unique<ReferenceImages>();
    // This shares the photograph's pixels rather than copying them, so they must not be written to
    // while an image is being made.
    images->source = source;
    images->target = target;
    return images;
}

std::int64_t referenceImageBytes(cv::Size target) {
    return std::int64_t{channels} * std::max(target.width, 0) * std::max(target.height, 0);
}

// Queues the image unless it is already made or being made, and returns without waiting for it. An
// earlier noRoom is no bar: the request is weighed again with the memory available now. A negative
// amount means unknown and skips the weighing. For example, with 30 MB left after the reserve,
// images of 40 MB and one made earlier, 30 + 40 covers the 40 needed, so the old one is released
// and the new one queued.
ReferenceState askForReference(ReferenceImages& images, Reference reference, std::int64_t available) {
    const std::lock_guard<std::mutex> lock(images.mutex);
    ReferenceState& state = images.states[indexOf(reference)];
    if (state == ReferenceState::making || state == ReferenceState::made) return state;
    if (available >= 0) {
        const std::int64_t bytes = referenceImageBytes(images.target);
        // Images still being made are charged in full, since the memory they will take may not yet
        // show in the amount available.
        const auto toBeMade = std::count(images.states.begin(), images.states.end(), ReferenceState::making);
        std::int64_t room = available - referenceReserveBytes - toBeMade * bytes;
        const auto releasable = std::count(images.states.begin(), images.states.end(), ReferenceState::made);
        // Tested before anything is released, so a request that cannot fit costs no finished
        // image.
        if (room + releasable * bytes < bytes) {
            state = ReferenceState::noRoom;
            return state;
        }
        for (const Reference other : references) {
            if (room >= bytes) break;
            ReferenceState& made = images.states[indexOf(other)];
            if (made != ReferenceState::made) continue;
            images.images[indexOf(other)].release();
            // Back to notAsked, so that a later request makes the image again.
            made = ReferenceState::notAsked;
            room += bytes;
        }
    }
    try {
        images.queue.push_back(reference);
        // The first request starts the thread. It needs the mutex held here, so it cannot take the
        // request before the state below says making.
        if (!images.thread.joinable()) images.thread = std::thread(makeImages, std::ref(images));
    } catch (const std::exception&) {
        // No memory for the queue, or no thread to be had: no room.
        if (!images.queue.empty() && images.queue.back() == reference) images.queue.pop_back();
        state = ReferenceState::noRoom;
        return state;
    }
    state = ReferenceState::making;
    images.asked.notify_one();
    return state;
}

ReferenceState referenceState(ReferenceImages& images, Reference reference) {
    const std::lock_guard<std::mutex> lock(images.mutex);
    return images.states[indexOf(reference)];
}

cv::Mat referenceImage(ReferenceImages& images, Reference reference) {
    const std::lock_guard<std::mutex> lock(images.mutex);
    // The result shares its pixels with the stored image, and holding it keeps them alive after a
    // release here; it is empty unless the state is made.
    return images.images[indexOf(reference)];
}

ReferenceState awaitReference(ReferenceImages& images, Reference reference) {
    std::unique_lock<std::mutex> lock(images.mutex);
    ReferenceState& state = images.states[indexOf(reference)];
    // Returns at once for an image that is not being made, including one never asked for.
    images.ended.wait(lock, [&] { return state != ReferenceState::making; });
    return state;
}

namespace {

// Adds one row to the running count. A pixel counts once however many of its channels differ: (10,
// 20, 30) against (12, 20, 25) adds one pixel and offers 5 as the largest difference.
void addRowDifferencePortable(Difference& into, const unsigned char* a, const unsigned char* b, int pixels) {
    std::int64_t differing = 0;
    int largest = into.largest;
    for (int k = 0; k < channels * pixels; k += channels) {
        const int most =
            std::max({std::abs(a[k] - b[k]), std::abs(a[k + 1] - b[k + 1]), std::abs(a[k + 2] - b[k + 2])});
        differing += most != 0;
        largest = std::max(largest, most);
    }
    into.pixels += differing;
    into.largest = largest;
}

#if defined(__x86_64__)
// 32 pixels at a time, in three vectors of 32 samples: the samples that are equal as the bits of a 96-bit mask, of
// which a pixel is alike where its three bits are all set; the largest difference as the bytes' maximum.
constexpr int blockPixels = 32;
// The bits 3i of a 96-bit mask, the first sample of each pixel.
constexpr unsigned __int128 firstSamples = (static_cast<unsigned __int128>(0x24924924u) << 64) | 0x9249249249249249u;

// Only this function is compiled for these instructions, so it may be called only after
// rowCountAvailable has confirmed them.
__attribute__((target("avx2,popcnt"))) void addRowDifferenceAvx2(Difference& into, const unsigned char* a,
                                                                 const unsigned char* b, int pixels) {
    const int blocks = pixels / blockPixels;
    std::int64_t alike = 0;
    __m256i most = _mm256_setzero_si256();
    for (int block = 0; block < blocks; ++block) {
        const unsigned char* const pa = a + block * blockPixels * channels;
        const unsigned char* const pb = b + block * blockPixels * channels;
        unsigned __int128 equal = 0;
        for (int v = 0; v < channels; ++v) {
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa + 32 * v));
            const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb + 32 * v));
            const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(va, vb)));
            // Sample n of the block lands on bit n, so a pixel may straddle two vectors: pixel 10
            // has bits 30, 31 and 32.
            equal |= static_cast<unsigned __int128>(bits) << (32 * v);
            // Saturating subtraction gives 0 in one direction and the distance in the other: 10
            // and 14 give 0 and 4, and their OR is 4.
            most = _mm256_max_epu8(most, _mm256_or_si256(_mm256_subs_epu8(va, vb), _mm256_subs_epu8(vb, va)));
        }
        // The shifts bring a pixel's second and third bits down onto its first, and the mask drops
        // the positions that mix two pixels.
        const unsigned __int128 allThree = equal & (equal >> 1) & (equal >> 2) & firstSamples;
        alike += __builtin_popcountll(static_cast<std::uint64_t>(allThree)) +
                 __builtin_popcountll(static_cast<std::uint64_t>(allThree >> 64));
    }
    alignas(32) unsigned char lanes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), most);
    into.pixels += std::int64_t{blocks} * blockPixels - alike;
    into.largest = std::max<int>(into.largest, *std::max_element(lanes, lanes + 32));
    // The pixels short of a block go the portable way: of 100, three blocks cover 96 and 4 are
    // left.
    const int done = blocks * blockPixels;
    addRowDifferencePortable(into, a + done * channels, b + done * channels, pixels - done);
}
#endif

}  // namespace

bool rowCountAvailable(RowCount version) {
    switch (version) {
        case RowCount::portable: return true;
        case RowCount::avx2:
#if defined(__x86_64__)
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
            return false;
#endif
    }
    return false;
}

RowCount bestRowCount() {
    // The processor is asked once, at the first call.
    static const RowCount chosen = rowCountAvailable(RowCount::avx2) ? RowCount::avx2 : RowCount::portable;
    return chosen;
}

void addRowDifference(RowCount version, Difference& into, const unsigned char* a, const unsigned char* b, int pixels) {
#if defined(__x86_64__)
    // Checked again here, so asking for avx2 on a processor without it falls back to the portable
    // count.
    if (version == RowCount::avx2 && rowCountAvailable(version)) {
        addRowDifferenceAvx2(into, a, b, pixels);
        return;
    }
#endif
    addRowDifferencePortable(into, a, b, pixels);
}

bool countImageDifference(Difference& difference, const cv::Mat& a, const cv::Mat& b) {
    return countImageDifference(bestRowCount(), difference, a, b);
}

bool countImageDifference(RowCount version, Difference& difference, const cv::Mat& a, const cv::Mat& b) {
    // Cleared first, so a refused pair leaves a zero difference, not an earlier one.
    difference = Difference{};
    if (a.empty() || a.type() != CV_8UC3 || b.type() != CV_8UC3 || a.size() != b.size() || a.dims != 2) return false;
    // No more bands than rows, so each band has at least one row.
    const int bands = std::max(1, std::min(workerCount(), a.rows));
    // Each band counts into its own element, so the workers need no lock; the elements are added
    // up after onWorkers returns.
    std::vector<Difference> counted(static_cast<std::size_t>(bands));
    onWorkers(bands, [&](int band) {
        // Each band ends where the next begins, so no row is missed or counted twice: 10 rows in 4
        // bands start at 0, 2, 5 and 7. The product is taken in 64 bits to keep it from
        // overflowing.
        const int first = static_cast<int>(std::int64_t{a.rows} * band / bands);
        const int end = static_cast<int>(std::int64_t{a.rows} * (band + 1) / bands);
        for (int y = first; y < end; ++y)
            addRowDifference(version, counted[static_cast<std::size_t>(band)], a.ptr(y), b.ptr(y), a.cols);
    });
    for (const Difference& band : counted) {
        difference.pixels += band.pixels;
        difference.largest = std::max(difference.largest, band.largest);
    }
    return true;
}
