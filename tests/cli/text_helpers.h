// Small text and file helpers the command-line tests share: a command line as
// words, a file read or written whole, the lines of a report that begin alike.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// The words of a command line, split at blanks (no quoting).
inline std::vector<std::string> Split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The file's bytes as they are; empty when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Replaces the file's bytes with data.
inline void WriteAll(const std::filesystem::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// The lines of text that begin with start.
inline std::vector<std::string> LinesStarting(const std::string& text, const std::string& start) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(start, 0) == 0) lines.push_back(line);
    }
    return lines;
}

// The lines of a JSON-lines report that hold a block.
inline std::vector<std::string> BlockLines(const std::string& json) {
    return LinesStarting(json, "{\"block\":");
}
