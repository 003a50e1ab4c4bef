// The module of the image library's own decoders: the library that holds them needs about a hundred others, whose
// loading would delay every start of the program, so the program loads this module only for the pictures that it
// does not decode itself.
#include "library_decoders.hpp"

#include <new>
#include <string>

#include <opencv2/imgcodecs.hpp>

extern "C" int thresholdViewerLibraryDecode(const char* path, const unsigned char* bytes, std::size_t size,
                                            cv::Mat* image) {
    try {
        if (bytes == nullptr) {
            *image = cv::imread(path, cv::IMREAD_COLOR);
        } else {
            const cv::Mat encoded(1, static_cast<int>(size), CV_8UC1, const_cast<unsigned char*>(bytes));
            *image = cv::imdecode(encoded, cv::IMREAD_COLOR);
        }
        return libraryDecoded;
    } catch (const cv::Exception& e) {
        image->release();
        return e.code == cv::Error::StsNoMem ? libraryOutOfMemory : libraryFailed;
    } catch (const std::bad_alloc&) {
        image->release();
        return libraryOutOfMemory;
    } catch (...) {
        image->release();
        return libraryFailed;
    }
}
