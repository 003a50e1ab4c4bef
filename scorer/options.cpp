// The command line read strictly: anything it does not know is wrong.
#include "options.hpp"

#include <cerrno>
#include <cstdlib>

#include "photos.hpp"

namespace {

// The value of an option given as "--name=value" or as "--name value"; false where there is none.
bool optionValue(const std::vector<std::string>& arguments, std::size_t& k, const std::string& name,
                 std::string& value) {
    const std::string& argument = arguments[k];
    // Comparing one character past the name takes in the "=", so only the first one after the name
    // is cut off: "--csv=a=b" gives "a=b". "--csv=" gives an empty value and still returns true,
    // which is why the callers check the value themselves.
    if (argument.compare(0, name.size() + 1, name + "=") == 0) {
        value = argument.substr(name.size() + 1);
        return true;
    }
    // The next argument is taken as it stands, even one that begins with a dash. Advancing k,
    // which is the caller's own loop counter, keeps the value from being read again as a path or
    // an option.
    if (k + 1 >= arguments.size()) return false;
    value = arguments[++k];
    return true;
}

// Leaves `jobs` as it was unless the whole text is a number in range: "1" and "4096" pass, "0" and
// "4097" do not. The test for digits comes first because strtol alone would accept leading spaces,
// a sign, or "8x" as 8.
bool jobsOf(const std::string& text, int& jobs) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtol sets errno when the number does not fit a long but never clears it, so a value left
    // by an earlier call would make a good number look wrong.
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno != 0 || value < 1 || value > jobsMaximum) return false;
    jobs = static_cast<int>(value);
    return true;
}

// Only the error is filled in, since a fresh Command already has Asked::wrong. Whatever was read
// before the mistake is dropped with the caller's own Command.
Command wrong(const std::string& error) {
    Command command;
    command.error = error;
    return command;
}

// Matches the bare name or the name followed by "=", so "--jobs" and "--jobs=4" match while
// "--jobsx" falls through to the unknown options.
bool named(const std::string& argument, const std::string& name) {
    return argument == name || argument.compare(0, name.size() + 1, name + "=") == 0;
}

}  // namespace

// Works in two steps: the loop collects flags, values and paths, and what is asked is settled only
// after it, so the order of the arguments does not matter. A mistake inside the loop returns at
// once, so "--help --bogus" is wrong rather than a request for help.
Command commandOf(const std::vector<std::string>& arguments) {
    Command command;
    // `scoring` notes that --csv or --jobs was given at all, which --merge has to refuse.
    bool merge = false, help = false, version = false, scoring = false, optionsEnded = false;
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        const std::string& argument = arguments[k];
        // The test for an empty argument has to come before argument[0] is looked at. An empty
        // argument and a lone "-" both count as paths, and so does everything after "--", such as
        // a photo named "-1.jpg".
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            command.paths.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            help = true;
        } else if (argument == "--version") {
            version = true;
        } else if (argument == "--merge") {
            merge = true;
        } else if (argument == "--quiet" || argument == "-q") {
            command.quiet = true;
        } else if (named(argument, "--csv")) {
            scoring = true;
            // An empty file name is refused here because an empty `csv` later means that no CSV
            // was asked for.
            if (!optionValue(arguments, k, "--csv", command.csv) || command.csv.empty())
                return wrong("--csv needs a file");
        } else if (named(argument, "--jobs")) {
            scoring = true;
            std::string value;
            if (!optionValue(arguments, k, "--jobs", value) || !jobsOf(value, command.jobs))
                return wrong("--jobs needs a whole number from 1 to " + std::to_string(jobsMaximum));
        } else {
            return wrong("unknown option " + argument);
        }
    }
    // Help wins over version, and version over merge. Both come before the checks for paths, so
    // that they work with no path given.
    if (help) {
        command.asked = Asked::help;
    } else if (version) {
        command.asked = Asked::version;
    } else if (merge) {
        // --quiet does not set `scoring`, so it is accepted beside --merge.
        if (scoring) return wrong("--merge takes no --csv or --jobs");
        if (command.paths.empty()) return wrong("--merge needs the CSV files to merge");
        command.asked = Asked::merge;
    } else {
        if (command.paths.empty()) return wrong("no photo or folder given");
        command.asked = Asked::score;
    }
    return command;
}

std::string usage() {
    return "usage: threshold-score [--csv FILE] [--jobs N] [--quiet] PHOTO|FOLDER...\n"
           "       threshold-score --merge FILE.csv...\n"
           "       threshold-score --help | --version\n";
}

std::string help() {
    std::string extensions;
    // Built from the list that the folder walk uses, so an extension added there shows up here
    // too: "jpg, jpeg, png" and so on. The list is a global of another source file, so this must
    // not be called before main begins.
    for (const std::string& extension : photoExtensions) extensions += (extensions.empty() ? "" : ", ") + extension;
    // The exit statuses and defaults in this text are written by hand; a change to the constants
    // in main.cpp or to the options has to be repeated here.
    return usage() +
           "\n"
           "Scores the thresholds of the enlargement on a set of photos with the viewer's round trip: each photo's\n"
           "top-left region the size of the largest 151 % enlargement that fits in it, reduced with area averaging,\n"
           "enlarged back at each of the 100 slider positions (0.01 to 1.00) and with the four reference scalers\n"
           "(nearest, bilinear, bicubic, Lanczos), and compared with the region by PSNR and SSIM.\n"
           "\n"
           "PHOTO is read whatever its name; a FOLDER is walked recursively for the files whose extension (in any\n"
           "case) is one of " +
           extensions +
           ".\n"
           "Each photo is loaded as threshold-viewer loads mexico.jpg: 8-bit colour, turned upright.\n"
           "\n"
           "Options:\n"
           "  --csv FILE     write one row per photo to FILE as each photo is done: photo, width, height, samples,\n"
           "                 sse@0.01 ... sse@1.00, sse@nearest ... sse@lanczos (exact sums of squared errors),\n"
           "                 ssim@0.01 ... ssim@1.00, ssim@nearest ... ssim@lanczos (mean SSIM, six decimals).\n"
           "                 FILE holds a header and whole rows at every moment; an interrupted run keeps every\n"
           "                 photo it finished.\n"
           "  --jobs N       score N photos at once (default: one per core); fewer run at once where memory is\n"
           "                 short, and a photo too large for the machine's available memory is left out\n"
           "  --quiet        no progress line on standard error (shown only where it is a terminal)\n"
           "  --merge        read the CSV files of any number of runs (shards of a set scored anywhere) and print\n"
           "                 the table and summary of all their photos, exactly as one run over them would\n"
           "  --help         print this and exit\n"
           "  --version      print the version and exit\n"
           "\n"
           "Standard output: a table, one row per photo in the order of their paths (its size, the best threshold\n"
           "and its PSNR, the PSNR at 0.51, 0.01 and 1.00, the best SSIM threshold and its SSIM, the best reference\n"
           "and its PSNR), then a summary of the set: the best threshold over all samples, the best by the mean of\n"
           "the photos' PSNR and SSIM, the references against it, how many photos prefer which thresholds, and a\n"
           "curve of the PSNR over all samples.\n"
           "\n"
           "Standard error: one line for each photo left out (missing, damaged, not a picture, too small for a round\n"
           "trip, too large for the machine), and the progress line.\n"
           "\n"
           "Exit status: 0 when every photo was scored, 1 when any was left out (or a CSV row could not be read or\n"
           "written), 2 for a wrong command line, 128 + the signal's number when interrupted (130 for Ctrl-C).\n"
           "\n"
           "Shards of 100 photos on several machines with GNU parallel (the set at the same path on each, one shard\n"
           "at a time on each machine, this one too), then merged:\n"
           "  mkdir -p shards\n"
           "  find photos -type f | sort | parallel --sshlogin 1/host1,1/host2,1/: --workdir . -N 100 \\\n"
           "      threshold-score --quiet --csv shards/{#}.csv {} >/dev/null\n"
           "  threshold-score --merge shards/*.csv\n";
}

std::string version() { return std::string("threshold-score ") + THRESHOLD_SCORE_VERSION + "\n"; }
