// Captures what the code under test writes to a standard descriptor (1 or 2) of the test
// process, by pointing the descriptor at a temporary file until the object goes away.
#pragma once

#include <string>

namespace vorbek::test {

// Everything in the file open at `fd`, read from its start without moving its offset.
std::string read_from_start(int fd);

class CapturedOutput {
  public:
    explicit CapturedOutput(int fd);
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Everything written to the descriptor since the capture began.
    std::string text() const;

  private:
    int fd_;
    int saved_;
    int file_;
};

}  // namespace vorbek::test
