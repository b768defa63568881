// Environment variables for tests on Windows: the process's UTF-16 environment, where the
// platform layer reads them.
#include "environment.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>

#include <stdexcept>

#include "vorbek/platform.hpp"

namespace vorbek::test {
namespace {

// UTF-8 to UTF-16, with the 3-byte form of a surrogate (ED A0..BF 80..BF) taken as that
// surrogate. Anything else that is not UTF-8 has no UTF-16 form and is refused.
std::wstring to_utf16(const std::string& text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
        const unsigned lead = byte(i);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (lead >= 0x80 && (lead < 0xC2 || lead > 0xF4 || i + length > text.size())) {
            throw std::invalid_argument("not expressible in UTF-16: " + text);
        }
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) {
                throw std::invalid_argument("not expressible in UTF-16: " + text);
            }
            cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (cp >> 10));
            out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
        i += length;
    }
    return out;
}

}  // namespace

const char* const TEMP_FOLDER_VARIABLE = "TMP";
const std::string NOT_UNICODE = "\xED\xA0\x80";

void set_environment(const std::string& name, const std::string& value) {
    if (!::SetEnvironmentVariableW(to_utf16(name).c_str(), to_utf16(value).c_str())) {
        throw std::runtime_error("cannot set " + name);
    }
}

void unset_environment(const std::string& name) {
    ::SetEnvironmentVariableW(to_utf16(name).c_str(), nullptr);
}

std::optional<std::string> environment_value(const std::string& name) {
    return platform::environment_variable(name.c_str());
}

}  // namespace vorbek::test
