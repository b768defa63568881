// Captures what the code under test writes to a standard stream of the test process, by
// pointing the stream at a temporary file until the object goes away: descriptor 1 or 2 on
// POSIX, the process's standard handle on Windows (where the platform layer writes to what
// GetStdHandle gives).
#pragma once

#include <cstdint>
#include <string>

#include "vorbek/platform.hpp"

namespace vorbek::test {

class CapturedOutput {
  public:
    explicit CapturedOutput(platform::StandardStream stream);
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Everything written to the stream since the capture began.
    std::string text() const;

  private:
    platform::StandardStream stream_;
    std::intptr_t saved_;  // the stream's descriptor or handle before the capture
    std::intptr_t file_;   // the temporary file's
};

// Points standard output at a pipe whose reading end is closed, until the object goes away.
class OutputToClosedPipe {
  public:
    OutputToClosedPipe();
    ~OutputToClosedPipe();
    OutputToClosedPipe(const OutputToClosedPipe&) = delete;
    OutputToClosedPipe& operator=(const OutputToClosedPipe&) = delete;

  private:
    std::intptr_t saved_;
};

}  // namespace vorbek::test
