// The command line of threshold-score:
//     threshold-score [--csv FILE] [--jobs N] [--quiet] PHOTO|FOLDER...
//     threshold-score --merge FILE.csv...
//     threshold-score --help | --version
#pragma once

#include <string>
#include <vector>

// What the command line asks for.
enum class Asked { score, merge, help, version, wrong };

struct Command {
    Asked asked = Asked::wrong;
    std::string csv;                 // --csv FILE: where the rows go; empty for none
    int jobs = 0;                    // --jobs N: photos scored at once; 0 for every core
    bool quiet = false;              // --quiet: no progress line
    std::vector<std::string> paths;  // the photos and folders, or the CSV files to merge
    std::string error;               // what is wrong with it, where it is wrong
};

// The most photos scored at once that --jobs takes.
constexpr int jobsMaximum = 4096;

// The command line without the program's name. Options and paths may come in any order; "--" ends the options;
// --csv and --jobs take their value as the next argument or after "=".
Command commandOf(const std::vector<std::string>& arguments);

// The usage lines, for standard error after a wrong command line.
std::string usage();

// What --help prints: every option, what the program prints and writes, and its exit statuses.
std::string help();

// What --version prints.
std::string version();
