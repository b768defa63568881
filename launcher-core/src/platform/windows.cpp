// The platform layer on Windows: the wide (UTF-16) functions of the Windows API, paths made
// from UTF-8 explicitly (never through the ANSI code page), errors as the system's message
// for the Windows error code, the temporary folder from GetTempPathW, arguments from the
// UTF-16 command line, and console lines through WriteConsoleW when the console's code page
// is not UTF-8.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vorbek/platform.hpp"

namespace fs = std::filesystem;

namespace vorbek::platform {
namespace {

// The largest count that one ReadFile, WriteFile or WriteConsoleW call is given.
constexpr std::size_t MAX_CALL_BYTES = std::size_t{1} << 30;

// What every open file lets other processes do meanwhile.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::unexpected<IoError> last_error() {
    return std::unexpected(io_error(static_cast<int>(::GetLastError())));
}

HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// UTF-8 to UTF-16. Bytes that are not UTF-8 become U+FFFD; the texts that become paths
// here are checked UTF-8 already.
std::wstring to_utf16(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        std::abort();  // no path or line comes near 2 GiB
    }
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

// UTF-16 to UTF-8. An unpaired surrogate is written in its own 3-byte form, which is not
// valid UTF-8, so that it is never silently replaced: `unpaired` tells whether there was one.
std::string to_utf8(std::wstring_view text, bool* unpaired = nullptr) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = static_cast<char16_t>(text[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
            const char32_t low = static_cast<char16_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF && unpaired != nullptr) {
            *unpaired = true;
        }
        append_utf8(out, unit);
    }
    return out;
}

// The text of a UTF-16 argument in the quoted form of messages, an unpaired surrogate shown
// by its code point like every other surrogate.
std::string quoted_utf16(std::wstring_view text) {
    std::string out = "\"";
    std::wstring_view rest = text;
    while (!rest.empty()) {
        std::size_t good = 0;
        bool unpaired = false;
        while (good < rest.size()) {
            const char16_t unit = static_cast<char16_t>(rest[good]);
            if (unit >= 0xD800 && unit <= 0xDBFF && good + 1 < rest.size() &&
                static_cast<char16_t>(rest[good + 1]) >= 0xDC00 &&
                static_cast<char16_t>(rest[good + 1]) <= 0xDFFF) {
                good += 2;
            } else if (unit >= 0xD800 && unit <= 0xDFFF) {
                unpaired = true;
                break;
            } else {
                ++good;
            }
        }
        const std::string piece = quoted(to_utf8(rest.substr(0, good)));
        out.append(piece, 1, piece.size() - 2);  // without its quotes
        if (unpaired) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}",
                           static_cast<unsigned>(static_cast<char16_t>(rest[good])));
            ++good;
        }
        rest.remove_prefix(good);
    }
    out += '"';
    return out;
}

// An open handle that is closed when the owner ends.
class ScopedHandle {
  public:
    explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
    ~ScopedHandle() {
        if (valid()) {
            ::CloseHandle(handle_);
        }
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// What is at `path`, following links: its size and whether it is a folder.
struct Entry {
    std::uint64_t size = 0;
    bool folder = false;
};

std::expected<Entry, IoError> entry_at(const fs::path& path) {
    // FILE_FLAG_BACKUP_SEMANTICS opens folders as well; links are followed.
    const ScopedHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        return last_error();
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) {
        return last_error();
    }
    return Entry{(std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
                 (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

bool is_link(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool is_folder(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Deletes a file or a link to a file; a read-only one loses that attribute first.
void delete_file(const std::wstring& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    ::DeleteFileW(path.c_str());
}

// Removes the entry at `path` whose attributes (not following links) are `attributes`: a
// link or junction itself, a file, or a folder with everything in it.
void remove_entry(const std::wstring& path, DWORD attributes) {
    if (!is_folder(attributes)) {
        delete_file(path, attributes);
        return;
    }
    if (is_link(attributes)) {
        // A junction or a link to a folder: only the link goes, never what it points at.
        ::RemoveDirectoryW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = path + L"\\*";
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring_view name = found.cFileName;
            if (name != L"." && name != L"..") {
                remove_entry(path + L"\\" + found.cFileName, found.dwFileAttributes);
            }
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(path.c_str());
}

// Why an entry at the work folder's name must not be used, if it must not: its quoted path
// and what is wrong with it.
std::optional<IoError> refuse_entry(const fs::path& path, DWORD attributes) {
    const char* reason = nullptr;
    if (is_link(attributes)) {
        reason = "is a symbolic link or junction";
    } else if (!is_folder(attributes)) {
        reason = "is not a folder";
    } else {
        return std::nullopt;
    }
    // Not a system error: no code, and a text that names the folder.
    return IoError{0, fmt::format("{} {}", quoted(path_to_utf8(path)), reason)};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Errors

std::string os_error_text(int code) {
    wchar_t buffer[2048];
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    std::wstring_view message(buffer, length);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
        message.remove_suffix(1);
    }
    if (message.empty()) {
        return fmt::format("unknown error (os error {})", code);
    }
    return fmt::format("{} (os error {})", to_utf8(message), code);
}

// ---------------------------------------------------------------------------------------
// Paths

fs::path path_from_utf8(std::string_view text) {
    return fs::path(to_utf16(text));
}

std::string path_to_utf8(const fs::path& path) {
    return to_utf8(path.native());
}

bool names_a_file(std::string_view path) {
    return windows_rules::names_a_file(path);
}

fs::path parent_folder(const fs::path& path) {
    return path_from_utf8(windows_rules::parent_folder_text(path_to_utf8(path)));
}

// ---------------------------------------------------------------------------------------
// Files

File::~File() {
    if (handle_ != INVALID) {
        ::CloseHandle(handle_of(handle_));
    }
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (handle_ != INVALID) {
            ::CloseHandle(handle_of(handle_));
        }
        handle_ = std::exchange(other.handle_, INVALID);
    }
    return *this;
}

std::expected<void, IoError> File::close() {
    const std::intptr_t handle = std::exchange(handle_, INVALID);
    if (handle != INVALID && !::CloseHandle(handle_of(handle))) {
        return last_error();
    }
    return {};
}

std::expected<std::size_t, IoError> File::read_some(std::span<std::uint8_t> out,
                                                    OnInterrupt) const {
    DWORD read = 0;
    const auto count = static_cast<DWORD>(std::min(out.size(), MAX_CALL_BYTES));
    if (!::ReadFile(handle_of(handle_), out.data(), count, &read, nullptr)) {
        if (::GetLastError() == ERROR_HANDLE_EOF || ::GetLastError() == ERROR_BROKEN_PIPE) {
            return 0;
        }
        return last_error();
    }
    return read;
}

std::expected<void, IoError> File::write_all(std::span<const std::uint8_t> bytes) const {
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto count = static_cast<DWORD>(std::min(bytes.size(), MAX_CALL_BYTES));
        if (!::WriteFile(handle_of(handle_), bytes.data(), count, &written, nullptr)) {
            return last_error();
        }
        if (written == 0) {
            return std::unexpected(io_error_write_zero());
        }
        bytes = bytes.subspan(written);
    }
    return {};
}

std::expected<File, IoError> open_file(const fs::path& path, OpenMode mode) {
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
        case OpenMode::Read:
            break;
        case OpenMode::Replace:
            access = GENERIC_WRITE;
            disposition = CREATE_ALWAYS;
            break;
        case OpenMode::Append:
            // Without FILE_WRITE_DATA every write goes to the end of the file.
            access = FILE_APPEND_DATA | SYNCHRONIZE;
            break;
    }
    const HANDLE handle = ::CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, disposition,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    return File(reinterpret_cast<std::intptr_t>(handle));
}

std::expected<void, IoError> copy_file(const fs::path& from, const fs::path& to) {
    if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        return last_error();
    }
    return {};
}

std::expected<void, IoError> rename_replacing(const fs::path& from, const fs::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return last_error();
    }
    return {};
}

std::expected<void, IoError> remove_file(const fs::path& path) {
    if (!::DeleteFileW(path.c_str())) {
        return last_error();
    }
    return {};
}

void remove_file_in_the_way(const fs::path& path) noexcept {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    if (is_folder(attributes) && !is_link(attributes)) {
        return;  // a real folder is left alone
    }
    remove_entry(path.native(), attributes);
}

void remove_tree(const fs::path& path) noexcept {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        remove_entry(path.native(), attributes);
    }
}

std::expected<void, IoError> create_folders(const fs::path& folder) {
    if (folder.empty()) {
        return {};
    }
    const auto is_existing_folder = [&folder] {
        const DWORD attributes = ::GetFileAttributesW(folder.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && is_folder(attributes);
    };
    if (is_existing_folder() || ::CreateDirectoryW(folder.c_str(), nullptr)) {
        return {};
    }
    DWORD error = ::GetLastError();
    if (error == ERROR_PATH_NOT_FOUND) {
        // A parent is missing: make the parents, then this folder.
        const fs::path parent = folder.parent_path();
        if (!parent.empty() && parent != folder) {
            if (auto made = create_folders(parent); !made) {
                return made;
            }
            if (::CreateDirectoryW(folder.c_str(), nullptr)) {
                return {};
            }
            error = ::GetLastError();
        }
    }
    if (error == ERROR_ALREADY_EXISTS && is_existing_folder()) {
        return {};  // made meanwhile by someone else
    }
    return std::unexpected(io_error(static_cast<int>(error)));
}

std::expected<std::uint64_t, IoError> file_length(const fs::path& path) {
    const auto entry = entry_at(path);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    return entry->size;
}

std::optional<std::uint64_t> regular_file_length(const fs::path& path) {
    const auto entry = entry_at(path);
    if (!entry || entry->folder) {
        return std::nullopt;
    }
    return entry->size;
}

// ---------------------------------------------------------------------------------------
// Process

std::uint32_t process_id() {
    return static_cast<std::uint32_t>(::GetCurrentProcessId());
}

std::expected<fs::path, IoError> temp_folder() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    for (;;) {
        const DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) {
            return last_error();
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return fs::path(buffer);
        }
        buffer.resize(length + 1);  // the length asked for, with its terminating zero
    }
}

std::expected<void, IoError> make_private_folder(const fs::path& folder) {
    // A leftover is cleared only when it is a real folder: a link or junction is never
    // followed or emptied through. The user's temporary folder is private to the user.
    DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (auto refused = refuse_entry(folder, attributes)) {
            return std::unexpected(*refused);
        }
        remove_tree(folder);  // a failure is ignored; the creation below decides
    }
    if (auto made = create_folders(folder.parent_path()); !made) {
        return made;
    }
    if (!::CreateDirectoryW(folder.c_str(), nullptr)) {
        const DWORD error = ::GetLastError();
        attributes = ::GetFileAttributesW(folder.c_str());
        if (error != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES) {
            return std::unexpected(io_error(static_cast<int>(error)));
        }
        // Something is there after all: a folder that could not be removed is taken as it
        // is; anything else is refused.
        if (auto refused = refuse_entry(folder, attributes)) {
            return std::unexpected(*refused);
        }
    }
    return {};
}

std::optional<std::string> environment_variable(const char* name) {
    const std::wstring wide_name = to_utf16(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                       static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            return to_utf8(value);
        }
        value.resize(length);  // the length asked for, with its terminating zero
    }
}

std::expected<std::vector<std::string>, std::string> program_arguments(int, char**) {
    int count = 0;
    wchar_t** const words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr) {
        std::abort();  // only when memory is exhausted
    }
    std::vector<std::string> arguments;
    std::string refused;
    for (int i = 1; i < count; ++i) {
        bool unpaired = false;
        std::string text = to_utf8(words[i], &unpaired);
        if (unpaired) {
            refused = fmt::format("argument {} is not valid UTF-16", quoted_utf16(words[i]));
            break;
        }
        arguments.push_back(std::move(text));
    }
    ::LocalFree(words);
    if (!refused.empty()) {
        return std::unexpected(std::move(refused));
    }
    return arguments;
}

// ---------------------------------------------------------------------------------------
// Standard streams

void prepare_standard_streams() {
    // Nothing to prepare: a missing standard handle is found by write_standard, which then
    // discards the text, and a write to a closed pipe fails without ending the process.
}

void write_standard(StandardStream stream, std::string_view text) {
    const HANDLE handle =
        ::GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode) && ::GetConsoleOutputCP() != CP_UTF8) {
        // A console in another code page would show the UTF-8 bytes as other characters.
        const std::wstring wide = to_utf16(text);
        std::wstring_view rest = wide;
        while (!rest.empty()) {
            DWORD written = 0;
            const auto count = static_cast<DWORD>(std::min(rest.size(), MAX_CALL_BYTES / 2));
            if (!::WriteConsoleW(handle, rest.data(), count, &written, nullptr) || written == 0) {
                return;
            }
            rest.remove_prefix(written);
        }
        return;
    }
    while (!text.empty()) {
        DWORD written = 0;
        const auto count = static_cast<DWORD>(std::min(text.size(), MAX_CALL_BYTES));
        if (!::WriteFile(handle, text.data(), count, &written, nullptr) || written == 0) {
            return;
        }
        text.remove_prefix(written);
    }
}

}  // namespace vorbek::platform
