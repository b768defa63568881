// vorbek-test-starter.exe: starts a Windows program with a command line that a test spells
// out unit by unit, and ends with its exit code. The program's standard streams are the
// starter's own. Tests on the host use it for what they cannot pass through Wine's own
// command line:
//   - a UTF-16 command line that is not valid Unicode (an unpaired surrogate): Wine turns
//     the bytes of a host argument into valid text before a program sees them;
//   - the process id of the program before it runs: the starter can write it to a file and
//     wait until the test has prepared what the program will find.
//
//   vorbek-test-starter.exe [--pause FOLDER] PROGRAM.exe COMMAND-LINE
//
// COMMAND-LINE is the whole command line of the program, its name included, as ASCII text
// in which \uXXXX (four hex digits) stands for that UTF-16 unit and \\ for a backslash. With
// --pause, the program is created suspended, its process id is written to FOLDER\pid, and it
// starts once FOLDER\go exists.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "vorbek-test-starter: %s (error %lu)\n", what, ::GetLastError());
    std::exit(125);
}

int hex_digit(wchar_t c) {
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    return -1;
}

// The command line with its \uXXXX and \\ escapes resolved.
std::wstring unescape(const std::wstring& text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'\\' || i + 1 == text.size()) {
            out += text[i];
        } else if (text[i + 1] == L'\\') {
            out += L'\\';
            ++i;
        } else if (text[i + 1] == L'u' && i + 6 <= text.size()) {
            int unit = 0;
            for (std::size_t k = i + 2; k < i + 6; ++k) {
                const int digit = hex_digit(text[k]);
                if (digit < 0) {
                    fail("a \\u escape needs four hex digits");
                }
                unit = unit * 16 + digit;
            }
            out += static_cast<wchar_t>(unit);
            i += 5;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int next = 1;
    std::wstring pause_folder;
    if (argc > 2 && std::wcscmp(argv[1], L"--pause") == 0) {
        pause_folder = argv[2];
        next = 3;
    }
    if (argc - next != 2) {
        std::fprintf(stderr,
                     "usage: vorbek-test-starter.exe [--pause FOLDER] PROGRAM.exe COMMAND-LINE\n");
        return 125;
    }
    const std::wstring program = argv[next];
    std::wstring command_line = unescape(argv[next + 1]);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const DWORD flags = pause_folder.empty() ? 0 : CREATE_SUSPENDED;
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                          nullptr, nullptr, &startup, &process)) {
        fail("cannot start the program");
    }
    if (!pause_folder.empty()) {
        const std::wstring pid_file = pause_folder + L"\\pid";
        FILE* out = _wfopen((pid_file + L".tmp").c_str(), L"wb");
        if (out == nullptr) {
            fail("cannot write the pid file");
        }
        std::fprintf(out, "%lu\n", process.dwProcessId);
        std::fclose(out);
        if (!::MoveFileExW((pid_file + L".tmp").c_str(), pid_file.c_str(),
                           MOVEFILE_REPLACE_EXISTING)) {
            fail("cannot write the pid file");
        }
        while (!exists(pause_folder + L"\\go")) {
            ::Sleep(10);
        }
        ::ResumeThread(process.hThread);
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 125;
    ::GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
