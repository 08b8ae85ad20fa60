// Runs every file of the given corpus directories (or the given files) through the fuzz target
// once, so the ordinary build and its sanitizer presets replay the corpus without libFuzzer.
#include "FuzzTarget.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Appends path itself or, for a directory, the regular files at any depth below it; returns false
// after printing why.
bool collect(const fs::path &path, std::vector<fs::path> &files) {
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        files.push_back(path);
        return true;
    }
    if (!fs::is_directory(path, error)) {
        std::cerr << path << ": no such file or directory\n";
        return false;
    }
    // These overloads put a failure in error instead of throwing; it ends the walk, and the check
    // after the loop tells it from a normal end.
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error)) {
            files.push_back(it->path());
        }
    }
    if (error) {
        std::cerr << path << ": " << error.message() << '\n';
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " corpus-dir-or-file...\n";
        return 2;
    }
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        if (!collect(argv[i], files)) {
            return 1;
        }
    }
    // An empty corpus counts as a failure, so a run that replays nothing cannot pass.
    if (files.empty()) {
        std::cerr << "no inputs found\n";
        return 1;
    }
    // Directory iteration order is unspecified; sorting makes the replay order repeatable.
    std::sort(files.begin(), files.end());
    for (const auto &file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
        // A file that did not open yields no bytes and would otherwise be replayed as an empty
        // input.
        if (!in.is_open() || in.bad()) {
            std::cerr << file << ": cannot read\n";
            return 1;
        }
        // A failed check aborts the whole process in here, so the count below is printed only when
        // every input has passed.
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }
    std::cout << "replayed " << files.size() << " inputs\n";
    return 0;
}
