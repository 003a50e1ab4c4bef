// What threshold-score prints on standard output: a table of the photos, one row each in the order of their paths,
// and a summary of the whole set, both worked out from the photos' rows alone, so that a run and a merge of its CSV
// print the same.
#pragma once

#include <string>
#include <vector>

#include "scores.hpp"

// Puts the rows in the order of their paths (byte by byte), each path once: a photo found twice with the same scores
// is kept once; with other scores, once, and each such path named in `problems`.
void orderByPath(std::vector<PhotoScores>& rows, std::vector<std::string>& problems);

// The position of the least sum (the best PSNR), the lowest of equal ones.
int bestPosition(const std::vector<std::int64_t>& squaredErrors);
// The position of the highest SSIM, the lowest of equal ones.
int bestSsimPosition(const std::vector<double>& ssim);

// The table: a header line, then for each photo its path, its size, the best threshold with its PSNR, the PSNR at
// 0.51, 0.01 and 1.00, the best SSIM threshold with its SSIM, and the best reference with its PSNR.
std::string photoTable(const std::vector<PhotoScores>& rows);

// The summary of the set: the number of photos; the best threshold over all samples (from the summed squared
// errors); the best by the mean of the photos' PSNR and by their mean SSIM; each reference's PSNR over all samples
// and mean SSIM against the best threshold's; how many photos have their best threshold in each tenth of the range;
// and a text curve of the PSNR over all samples at every position.
std::string summary(const std::vector<PhotoScores>& rows);
