// vorbek-test-sign <key.pem> <manifest>: the test signing tool.
//
// Prints the signature text of a manifest, as manifest.json.sig holds it: the padded base64
// of the Ed25519 signature of the file's exact bytes, made with the PEM private key, and a
// line feed. For tests and the demo only; never part of the shipped program.
#include <cstdio>
#include <exception>
#include <string>

#include "signer.hpp"
#include "temp_dir.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: vorbek-test-sign <key.pem> <manifest>\n", stderr);
        return 2;
    }
    std::string text;
    try {
        text = vorbek::test::Signer(argv[1]).sign_text(vorbek::test::read_file(argv[2]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vorbek-test-sign: %s\n", error.what());
        return 1;
    }
    text += '\n';
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        std::perror("vorbek-test-sign: standard output");
        return 1;
    }
    return 0;
}
