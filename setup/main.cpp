// The entry point of vorbek-setup --out <launcher.exe> [--info <file>].
#include "vorbek/setup/setup.hpp"

int main(int argc, char** argv) {
    return static_cast<int>(vorbek::setup::run_program(argc, argv));
}
