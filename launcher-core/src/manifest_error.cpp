// The display text of the manifest error.
#include "vorbek/manifest.hpp"

namespace vorbek {

// Appends the message for the error's kind to `sink`. Only Network, Unreadable and Invalid add
// `error.text` after a colon; BadSignature and NeedsNewerLauncher ignore it. A kind the switch
// does not list leaves `sink` unchanged.
void fmt_manifest_error(const ManifestError& error, std::string& sink) {
    switch (error.kind) {
        case ManifestError::Kind::Network:
            sink += "could not reach the download server: ";
            sink += error.text;
            return;
        case ManifestError::Kind::BadSignature:
            sink += "the update information is not signed correctly";
            return;
        case ManifestError::Kind::Unreadable:
            sink += "the update information could not be read: ";
            sink += error.text;
            return;
        case ManifestError::Kind::NeedsNewerLauncher:
            sink += "the update information needs a newer launcher";
            return;
        case ManifestError::Kind::Invalid:
            sink += "the update information is invalid: ";
            sink += error.text;
            return;
    }
}

// Starts from an empty string, so the result holds only this one error's message.
std::string to_string(const ManifestError& error) {
    std::string text;
    fmt_manifest_error(error, text);
    return text;
}

}  // namespace vorbek
