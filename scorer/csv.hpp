// The CSV of a run: its header, one row per photo scored, written and flushed as each photo is done, and read back
// for --merge. Its columns: photo, width, height, samples; sse@0.01 to sse@1.00 and sse@nearest to sse@lanczos, each
// an exact sum of squared errors; ssim@0.01 to ssim@1.00 and ssim@nearest to ssim@lanczos, six decimals.
#pragma once

#include <string>
#include <vector>

#include "scores.hpp"

// The header line, without its newline.
std::string csvHeader();

// A photo's row, with its newline; the photo's path quoted where it holds a comma, a quote or a line break.
std::string csvRow(const PhotoScores& scores);

// One record of CSV text: its fields (quoted ones unquoted), the line it starts on (from 1), and whether its line
// ended (a record that runs to the end of the text without a newline was cut short).
struct CsvRecord {
    std::vector<std::string> fields;
    int line = 0;
    bool ended = false;
};

// The records of CSV text, the header among them.
std::vector<CsvRecord> csvRecords(const std::string& text);

// A record read as a photo's row; empty when it is one, otherwise why not.
std::string rowOf(const std::vector<std::string>& fields, PhotoScores& row);

// What reading a run's CSV came to: its rows, and each problem in one line (a file that cannot be read or is not
// such a CSV, a row that is damaged or cut short, which is left out).
struct CsvRead {
    std::vector<PhotoScores> rows;
    std::vector<std::string> problems;
};
CsvRead readCsv(const std::string& path);

// A CSV being written.
struct CsvFile {
    int fd = -1;
    std::string path;
};

// Starts the CSV at path with its header: a regular file (or none yet) is replaced at once by one that holds the
// header, so that at every moment the path names a whole CSV; anything else (a pipe, a terminal) is written to.
// Empty when done, otherwise why not.
std::string openCsv(CsvFile& file, const std::string& path);

// Appends a photo's row in one write, passed on to the system at once; empty when done, otherwise why not.
std::string appendRow(CsvFile& file, const PhotoScores& scores);

void closeCsv(CsvFile& file);
