// The photos found in the paths of the command line.
#include "photos.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

const std::vector<std::string> photoExtensions = {"jpg",  "jpeg", "png", "tif", "tiff", "bmp",
                                                  "webp", "pbm",  "pgm", "ppm", "jp2"};

namespace {

// Adds the photos of a folder and its subfolders, and a line for each part that could not be walked.
void walkFolder(const std::string& folder, FoundPhotos& found) {
    std::error_code error;
    fs::recursive_directory_iterator entry(folder, error), end;
    if (error) {
        found.problems.push_back(folder + ": cannot be read (" + error.message() + ")");
        return;
    }
    for (; entry != end; entry.increment(error)) {
        if (error) {
            found.problems.push_back(folder + ": cannot be walked whole (" + error.message() + ")");
            return;
        }
        std::error_code kind;
        // Regular files, also through links; pipes and devices only where named directly.
        if (!entry->is_regular_file(kind) || !hasPhotoExtension(entry->path().filename().string())) continue;
        // The folder's path as given, then the entry's within it.
        found.photos.push_back(entry->path().string());
    }
}

}  // namespace

bool hasPhotoExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::find(photoExtensions.begin(), photoExtensions.end(), extension) != photoExtensions.end();
}

FoundPhotos findPhotos(const std::vector<std::string>& paths) {
    FoundPhotos found;
    for (const std::string& path : paths) {
        std::error_code error;
        if (fs::is_directory(path, error)) {
            walkFolder(path, found);
        } else {
            // Read whatever its name, and named with the reason where it cannot be.
            found.photos.push_back(path);
        }
    }
    std::sort(found.photos.begin(), found.photos.end());
    found.photos.erase(std::unique(found.photos.begin(), found.photos.end()), found.photos.end());
    return found;
}
