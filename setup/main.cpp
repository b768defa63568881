// The entry point of vorbek-setup --out <launcher.exe> [--info <file>]: prepares the
// standard streams and hands the arguments to the run.
#include <string>
#include <vector>

#include "vorbek/setup/setup.hpp"

int main(int argc, char** argv) {
    vorbek::setup::prepare_standard_streams();
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return static_cast<int>(vorbek::setup::run_setup(arguments));
}
