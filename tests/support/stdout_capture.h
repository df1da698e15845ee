#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// Captures what the device writes to std::cout while it lives.
class StdoutCapture {
public:
    StdoutCapture() : saved_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~StdoutCapture() { std::cout.rdbuf(saved_); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string text() const { return buffer_.str(); }
    // The complete lines written so far; a missing final line end shows as an
    // extra entry.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::istringstream in(buffer_.str());
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    void clear() { buffer_.str(std::string()); }

private:
    std::ostringstream buffer_;
    std::streambuf* saved_;
};
