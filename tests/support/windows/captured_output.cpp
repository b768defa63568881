// Capture of a standard handle into a temporary file: the platform layer writes to what
// GetStdHandle gives, so the handle is swapped with SetStdHandle (the C runtime's own
// descriptors 1 and 2, which the test framework prints to, are left alone).
#include "captured_output.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <system_error>

#include "vorbek/platform.hpp"

namespace vorbek::test {
namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

DWORD handle_number(platform::StandardStream stream) {
    return stream == platform::StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
}

HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

CapturedOutput::CapturedOutput(platform::StandardStream stream) : stream_(stream) {
    const auto folder = platform::temp_folder();
    if (!folder) {
        throw std::runtime_error("no temporary folder: " + folder.error().text);
    }
    static std::atomic<unsigned> captures{0};
    const std::wstring name =
        (*folder / ("vorbek-capture-" + std::to_string(::GetCurrentProcessId()) + "-" +
                    std::to_string(++captures)))
            .native();
    // Deleted when the handle closes, like the unlinked file of the POSIX capture.
    const HANDLE file =
        ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail("CreateFileW");
    }
    file_ = reinterpret_cast<std::intptr_t>(file);
    saved_ = reinterpret_cast<std::intptr_t>(::GetStdHandle(handle_number(stream_)));
    if (!::SetStdHandle(handle_number(stream_), file)) {
        ::CloseHandle(file);
        fail("SetStdHandle");
    }
}

CapturedOutput::~CapturedOutput() {
    ::SetStdHandle(handle_number(stream_), handle_of(saved_));
    ::CloseHandle(handle_of(file_));
}

std::string CapturedOutput::text() const {
    // Read from the start; the file position, where the next write goes, is put back after.
    const HANDLE file = handle_of(file_);
    LARGE_INTEGER end{};
    if (!::SetFilePointerEx(file, LARGE_INTEGER{}, &end, FILE_CURRENT) ||
        !::SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
        fail("SetFilePointerEx");
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
            fail("ReadFile");
        }
        if (n == 0) {
            break;
        }
        out.append(buffer, n);
    }
    ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
    return out;
}

OutputToClosedPipe::OutputToClosedPipe() {
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    if (!::CreatePipe(&reader, &writer, nullptr, 0)) {
        fail("CreatePipe");
    }
    ::CloseHandle(reader);
    saved_ = reinterpret_cast<std::intptr_t>(::GetStdHandle(STD_OUTPUT_HANDLE));
    ::SetStdHandle(STD_OUTPUT_HANDLE, writer);
}

OutputToClosedPipe::~OutputToClosedPipe() {
    const HANDLE writer = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetStdHandle(STD_OUTPUT_HANDLE, handle_of(saved_));
    ::CloseHandle(writer);
}

}  // namespace vorbek::test
