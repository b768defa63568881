// The Ed25519 check of manifest.json.sig, with the build's key and with keys given by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signature.hpp"
#include "signer.hpp"
#include "vorbek/manifest.hpp"

namespace vorbek {
namespace {

using test::add_256;
using test::build_signer;
using test::Bytes32;
using test::challenge_scalar;
using test::group_order;
using test::join_signature;
using test::Signature;
using test::to_base64;

using Result = std::expected<void, SignatureFailure>;

std::string outcome(const Result& result) {
    if (result) {
        return "verified";
    }
    switch (result.error()) {
        case SignatureFailure::BadEncoding:
            return "BadEncoding";
        case SignatureFailure::WrongLength:
            return "WrongLength";
        case SignatureFailure::BadKey:
            return "BadKey";
        case SignatureFailure::Rejected:
            return "Rejected";
    }
    return "unknown failure";
}

Bytes32 hex32(std::string_view hex) {
    Bytes32 bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] =
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    }
    return bytes;
}

Bytes32 r_of(const Signature& signature) {
    Bytes32 r{};
    std::copy_n(signature.begin(), 32, r.begin());
    return r;
}

Bytes32 s_of(const Signature& signature) {
    Bytes32 s{};
    std::copy_n(signature.begin() + 32, 32, s.begin());
    return s;
}

// Point encodings: y little-endian in bits 0 to 254, the sign of x in bit 255.
const Bytes32 NEUTRAL = hex32("0100000000000000000000000000000000000000000000000000000000000000");
const Bytes32 NEUTRAL_SIGN_SET =  // x = 0 with the sign bit set
    hex32("0100000000000000000000000000000000000000000000000000000000000080");
const Bytes32 NEUTRAL_Y_ABOVE_P =  // y = p + 1
    hex32("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
const Bytes32 ORDER_TWO =  // (0, -1)
    hex32("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
const Bytes32 BASE_POINT =
    hex32("5866666666666666666666666666666666666666666666666666666666666666");
const Bytes32 MINUS_BASE_POINT =
    hex32("58666666666666666666666666666666666666666666666666666666666666e6");

const std::string MANIFEST = "{\n  \"format\": 1,\n  \"launcher\": null\n}\n";

TEST(ManifestSignature, SignatureTextVerifiesWithWhiteSpaceAroundIt) {
    const std::string text = build_signer().sign_text(MANIFEST);
    ASSERT_EQ(text.size(), 88u);
    ASSERT_TRUE(text.ends_with("=="));
    const std::pair<std::string, std::string> around[] = {
        {"", ""},      {"  ", "\r\n"},   {"\t", "\n"},
        {" \t", "\f"}, {"", "\r\n\r\n"}, {"\r\n\f\t ", " \t\f\r\n"},
    };
    for (const auto& [before, after] : around) {
        EXPECT_EQ(outcome(verify_manifest_signature(MANIFEST, before + text + after)), "verified")
            << "before \"" << before << "\" after \"" << after << '"';
    }
}

TEST(ManifestSignature, AcceptsSignaturesOfTheBuildKey) {
    const auto& signer = build_signer();
    struct Case {
        const char* what;
        std::string manifest;
        std::string text;
    };
    const Case cases[] = {
        {"a manifest", MANIFEST, signer.sign_text(MANIFEST)},
        {"zero bytes", "", signer.sign_text("")},
        // R is never decoded or tested for small order: the neutral point is accepted.
        {"R the neutral point", MANIFEST,
         to_base64(signer.sign_with_zero_nonce(NEUTRAL, MANIFEST))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(verify_manifest_signature(c.manifest, c.text)), "verified") << c.what;
    }
}

TEST(ManifestSignature, MalformedTextsAreBadEncoding) {
    const std::string text = build_signer().sign_text(MANIFEST);
    const std::string body = text.substr(0, 86);

    // The last symbol before "==" carries 2 bits of the last byte and 4 zero bits; the next
    // symbol has the same high bits and would decode to the same 64 bytes if those were
    // ignored.
    ASSERT_NE(std::string_view("AQgw").find(text[85]), std::string_view::npos);
    std::string trailing_bits = text;
    trailing_bits[85] = static_cast<char>(text[85] + 1);

    // The URL-safe form of a signature text that holds "+" or "/".
    std::string url_manifest;
    std::string url_safe;
    for (int i = 0; url_safe.empty(); ++i) {
        ASSERT_LT(i, 200);
        url_manifest = MANIFEST + std::to_string(i);
        const std::string candidate = build_signer().sign_text(url_manifest);
        if (candidate.find_first_of("+/") != std::string::npos) {
            url_safe = candidate;
            std::replace(url_safe.begin(), url_safe.end(), '+', '-');
            std::replace(url_safe.begin(), url_safe.end(), '/', '_');
        }
    }
    EXPECT_EQ(outcome(verify_manifest_signature(url_manifest, url_safe)), "BadEncoding");

    // A byte outside ASCII in place of a "/" of a valid text (a lenient decoder reads every
    // such byte as "/").
    std::string slash_manifest;
    std::string slash_text;
    for (int i = 0; slash_text.empty(); ++i) {
        ASSERT_LT(i, 200);
        slash_manifest = MANIFEST + " " + std::to_string(i);
        const std::string candidate = build_signer().sign_text(slash_manifest);
        if (candidate.find('/') != std::string::npos) {
            slash_text = candidate;
        }
    }
    ASSERT_EQ(outcome(verify_manifest_signature(slash_manifest, slash_text)), "verified");
    for (const char high : {'\x80', '\xAF', '\xFF'}) {
        std::string bad = slash_text;
        bad[bad.find('/')] = high;
        EXPECT_EQ(outcome(verify_manifest_signature(slash_manifest, bad)), "BadEncoding")
            << "byte " << static_cast<int>(static_cast<unsigned char>(high));
    }

    const std::pair<const char*, std::string> cases[] = {
        {"86 characters", body},
        {"87 characters", body + "="},
        {"===", body + "==="},
        {"space inside", text.substr(0, 44) + " " + text.substr(44)},
        {"line feed inside", text.substr(0, 76) + "\n" + text.substr(76)},
        {"CR LF inside", text.substr(0, 64) + "\r\n" + text.substr(64)},
        {"non-zero trailing bits", trailing_bits},
        {"byte-order mark in front", "\xEF\xBB\xBF" + text},
        {"vertical tab at the end", text + "\v"},
        {"vertical tab in front", "\v" + text},
        {"NUL at the end", text + std::string(1, '\0')},
        {"no-break space at the end", text + "\xC2\xA0"},
        {"padding in the middle", "AA==" + text},
    };
    for (const auto& [what, bad] : cases) {
        EXPECT_EQ(outcome(verify_manifest_signature(MANIFEST, bad)), "BadEncoding") << what;
    }
}

TEST(ManifestSignature, OtherDecodedLengthsAreWrongLength) {
    const Signature signature = build_signer().sign(MANIFEST);
    std::vector<std::uint8_t> longer(signature.begin(), signature.end());
    longer.push_back(0);
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"blank", " \t\r\n\f \r\n"},
        {"63 bytes", to_base64(std::span(signature).first(63))},
        {"65 bytes", to_base64(longer)},
        {"3 bytes", "AAAA"},
    };
    for (const auto& [what, text] : cases) {
        EXPECT_EQ(outcome(verify_manifest_signature(MANIFEST, text)), "WrongLength") << what;
    }
}

TEST(ManifestSignature, RejectsAlteredSignaturesAndManifests) {
    const auto& signer = build_signer();
    const Signature signature = signer.sign(MANIFEST);
    const std::string text = to_base64(signature);

    std::string changed_byte = MANIFEST;
    changed_byte[5] ^= 0x01;
    std::string crlf;
    for (char c : MANIFEST) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    Signature top_bit = signature;
    top_bit[63] |= 0x80;

    struct Case {
        const char* what;
        std::string manifest;
        std::string text;
    };
    const Case cases[] = {
        {"one manifest byte changed", changed_byte, text},
        {"byte-order mark before the manifest", "\xEF\xBB\xBF" + MANIFEST, text},
        {"line endings converted", crlf, text},
        {"signature of zero bytes", MANIFEST, signer.sign_text("")},
        // S + L names the same residue but is not below L.
        {"S + L", MANIFEST,
         to_base64(join_signature(r_of(signature), add_256(s_of(signature), group_order())))},
        {"top bit of S set", MANIFEST, to_base64(top_bit)},
        // R is compared as bytes: other encodings of the neutral point never match.
        {"R the neutral point, sign bit set", MANIFEST,
         to_base64(signer.sign_with_zero_nonce(NEUTRAL_SIGN_SET, MANIFEST))},
        {"R the neutral point, y = p + 1", MANIFEST,
         to_base64(signer.sign_with_zero_nonce(NEUTRAL_Y_ABOVE_P, MANIFEST))},
        // [S]B - [k]A is the neutral point, not R; only an equation multiplied by the
        // cofactor would accept R of order 2.
        {"R of order two", MANIFEST, to_base64(signer.sign_with_zero_nonce(ORDER_TWO, MANIFEST))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(verify_manifest_signature(c.manifest, c.text)), "Rejected") << c.what;
    }
}

// The decoding rules written out on their own: the number of bytes a text decodes to, or
// nothing when it breaks a rule.
std::optional<std::size_t> strict_decoded_length(std::string_view text) {
    const std::string_view trimmed_set = "\t\n\f\r ";
    const auto first = text.find_first_not_of(trimmed_set);
    if (first == std::string_view::npos) {
        return 0;
    }
    text = text.substr(first, text.find_last_not_of(trimmed_set) - first + 1);
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string_view symbols = text.substr(0, text.size() - padding);
    if (symbols.find_first_not_of(alphabet) != std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t last = padding == 0 ? 0 : alphabet.find(symbols.back());
    const std::size_t unused_bits_mask = padding == 2 ? 0x0F : padding == 1 ? 0x03 : 0;
    if ((last & unused_bits_mask) != 0) {
        return std::nullopt;
    }
    return text.size() / 4 * 3 - padding;
}

// Every text of up to six bytes over a few telling symbols: the decoder refuses exactly the
// texts that the rules refuse.
TEST(ManifestSignature, DecoderRefusesExactlyWhatTheRulesRefuse) {
    const std::string_view symbols = "AQB/= \n\v\xFF";
    int mismatches = 0;
    std::string text;
    auto visit = [&](auto& self, std::size_t remaining) -> void {
        const Result result = verify_manifest_signature(MANIFEST, text);
        const std::string expected = strict_decoded_length(text) ? "WrongLength" : "BadEncoding";
        if (outcome(result) != expected && ++mismatches <= 10) {
            ADD_FAILURE() << "text \"" << text << "\": " << outcome(result) << ", expected "
                          << expected;
        }
        if (remaining == 0) {
            return;
        }
        for (char c : symbols) {
            text.push_back(c);
            self(self, remaining - 1);
            text.pop_back();
        }
    };
    visit(visit, 6);
    EXPECT_EQ(mismatches, 0);
}

// ---------------------------------------------------------------------------------------
// Keys other than the build's, through the check that takes the key as a parameter.

// For y = 0 to 18, and for the same values plus p (y is taken modulo p), with either sign
// bit: x^2 = (y^2 - 1) / (d y^2 + 1) has a root except for these y.
TEST(SignatureWithKey, KeysThatAreNoCurvePointAreBadKey) {
    const std::vector<int> without_root = {2, 7, 8, 11, 12, 13, 17};
    const Bytes32 p = hex32("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    // S not below L: the key is judged before the scalar.
    const std::string text = to_base64(join_signature(NEUTRAL, group_order()));
    for (int y = 0; y <= 18; ++y) {
        const bool is_point =
            std::find(without_root.begin(), without_root.end(), y) == without_root.end();
        Bytes32 small{};
        small[0] = static_cast<std::uint8_t>(y);
        for (Bytes32 key : {small, add_256(small, p)}) {
            for (const bool sign : {false, true}) {
                key[31] = static_cast<std::uint8_t>((key[31] & 0x7f) | (sign ? 0x80 : 0));
                EXPECT_EQ(outcome(verify_signature_with_key(MANIFEST, text, key)),
                          is_point ? "Rejected" : "BadKey")
                    << "key " << to_base64(key);
                if (!is_point) {
                    // The text is judged before the key.
                    EXPECT_EQ(outcome(verify_signature_with_key(MANIFEST, "", key)), "WrongLength");
                    EXPECT_EQ(outcome(verify_signature_with_key(MANIFEST, "AAA", key)),
                              "BadEncoding");
                }
            }
        }
    }
}

// With the neutral point as key, [S]B - [k]A is [S]B whatever the message, which pins down
// the acceptance of S exactly at L and shows that neither the neutral point as key, nor its
// non-canonical encodings, are refused.
TEST(SignatureWithKey, NeutralKeysDecodeAndScalarsMustBeBelowTheGroupOrder) {
    Bytes32 one{};
    one[0] = 1;
    const Bytes32 l = group_order();
    Bytes32 l_minus_one = l;
    l_minus_one[0] -= 1;
    const Bytes32 l_plus_one = add_256(l, one);

    struct Case {
        const char* what;
        Bytes32 r;
        Bytes32 s;
        const char* expected;
    };
    const Case cases[] = {
        {"S = 0", NEUTRAL, Bytes32{}, "verified"},
        {"S = 1", BASE_POINT, one, "verified"},
        {"S = L - 1", MINUS_BASE_POINT, l_minus_one, "verified"},
        {"S = L", NEUTRAL, l, "Rejected"},
        {"S = L + 1", BASE_POINT, l_plus_one, "Rejected"},
        {"R of S = 1 with S = 0", BASE_POINT, Bytes32{}, "Rejected"},
    };
    for (const auto& key : {NEUTRAL, NEUTRAL_SIGN_SET, NEUTRAL_Y_ABOVE_P}) {
        for (const auto& c : cases) {
            for (const std::string_view message :
                 {std::string_view(MANIFEST), std::string_view()}) {
                EXPECT_EQ(outcome(verify_signature_with_key(
                              message, to_base64(join_signature(c.r, c.s)), key)),
                          c.expected)
                    << c.what << ", key " << to_base64(key);
            }
        }
    }
}

// The key y = p (so y = 0) decodes to a point A of order 4, whose canonical encoding is all
// zero bytes. With S = 0, [S]B - [k]A is the neutral point exactly when k is a multiple of
// 4, and k depends on which key bytes are hashed: the stored ones, never a re-encoding.
TEST(SignatureWithKey, ChallengeHashesTheKeyBytesAsStored) {
    const Bytes32 stored =
        hex32("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    const Bytes32 canonical{};
    const std::string text = to_base64(join_signature(NEUTRAL, Bytes32{}));
    int verified = 0;
    int rejected = 0;
    for (int i = 0; i < 200 && (verified < 2 || rejected < 2); ++i) {
        const std::string message = MANIFEST + std::to_string(i);
        const bool stored_fits = (challenge_scalar(NEUTRAL, stored, message)[0] & 3) == 0;
        const bool canonical_fits = (challenge_scalar(NEUTRAL, canonical, message)[0] & 3) == 0;
        if (stored_fits == canonical_fits) {
            continue;  // such a message does not tell the two apart
        }
        EXPECT_EQ(outcome(verify_signature_with_key(message, text, stored)),
                  stored_fits ? "verified" : "Rejected")
            << message;
        ++(stored_fits ? verified : rejected);
    }
    EXPECT_GE(verified, 2);
    EXPECT_GE(rejected, 2);
}

}  // namespace
}  // namespace vorbek
