// The photos a run scores: files named directly, whatever their names, and in folders, walked recursively, the
// files whose extension (case-blind) is one of the image library's formats.
#pragma once

#include <string>
#include <vector>

// The extensions a folder's photos are found by, in lower case.
extern const std::vector<std::string> photoExtensions;

// Whether a file's name ends in one of photoExtensions, whatever its case.
bool hasPhotoExtension(const std::string& name);

// What the paths name: the photos in the order of their paths, each path once (a file named directly keeps the path
// it was given; a folder's have its path as given, then a slash and their path within it), and a line for each path
// that could not be read or walked.
struct FoundPhotos {
    std::vector<std::string> photos;
    std::vector<std::string> problems;
};
FoundPhotos findPhotos(const std::vector<std::string>& paths);
