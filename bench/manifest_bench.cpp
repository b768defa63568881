// Reading and checking a large manifest: the system's own reader and load against general
// JSON parsers on the same bytes, and the content-list check at two list lengths.
//
// Every benchmark checks its result, so an error path is never what gets measured.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <nlohmann/json.hpp>

#include "manifest_gen.hpp"
#include "signer.hpp"
#include "vorbek/manifest.hpp"

namespace {

using vorbek::bench::GeneratedManifest;

const GeneratedManifest& generated() {
    static const GeneratedManifest manifest = vorbek::bench::generate_manifest();
    return manifest;
}

void report_document_bytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["document_bytes"] = static_cast<double>(bytes);
}

const std::string& signature() {
    static const std::string text = vorbek::test::build_signer().sign_text(generated().json);
    return text;
}

// The Ed25519 check alone: SHA-512 over the whole document, the part of the load that
// does not depend on what the manifest holds.
void BM_VerifySignature(benchmark::State& state) {
    const std::string& json = generated().json;
    for (auto _ : state) {
        if (!vorbek::verify_manifest_signature(json, signature())) {
            state.SkipWithError("the signature of the generated manifest is rejected");
            break;
        }
    }
    report_document_bytes(state, json.size());
}
BENCHMARK(BM_VerifySignature)->Unit(benchmark::kMillisecond);

// Signature, reading and every validation rule; the generated manifest is valid in every
// part, so nothing is dropped and every rule runs on every entry.
void BM_LoadManifest(benchmark::State& state) {
    const GeneratedManifest& expected = generated();
    if (vorbek::load_manifest(expected.json, signature()) != expected.manifest) {
        state.SkipWithError("load_manifest does not keep the generated records whole");
        return;
    }
    for (auto _ : state) {
        auto manifest = vorbek::load_manifest(expected.json, signature());
        if (!manifest || manifest->channels.size() != expected.manifest.channels.size()) {
            state.SkipWithError("load_manifest failed");
            break;
        }
        benchmark::DoNotOptimize(manifest);
    }
    report_document_bytes(state, expected.json.size());
}
BENCHMARK(BM_LoadManifest)->Unit(benchmark::kMillisecond);

// Whether releasing what was built counts. A caller pays for it, but the DOM parser frees
// its pool in a few steps while the manifest records own every text, so it is also shown
// apart: parse_only times the building alone.
enum class Release : bool { Untimed, Timed };

template <class T>
void release(benchmark::State& state, Release timing, std::optional<T>& built) {
    if (timing == Release::Untimed) {
        state.PauseTiming();
    }
    built.reset();
    if (timing == Release::Untimed) {
        state.ResumeTiming();
    }
}

void BM_ParseManifest(benchmark::State& state, Release timing) {
    const GeneratedManifest& expected = generated();
    if (vorbek::parse_manifest(expected.json) != expected.manifest) {
        state.SkipWithError("parse_manifest does not read the generated records");
        return;
    }
    for (auto _ : state) {
        std::optional manifest{vorbek::parse_manifest(expected.json)};
        if (!*manifest || (*manifest)->channels.size() != expected.manifest.channels.size()) {
            state.SkipWithError("parse_manifest failed");
            break;
        }
        benchmark::DoNotOptimize(manifest);
        release(state, timing, manifest);
    }
    report_document_bytes(state, expected.json.size());
}
BENCHMARK_CAPTURE(BM_ParseManifest, with_release, Release::Timed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseManifest, parse_only, Release::Untimed)->Unit(benchmark::kMillisecond);

// RapidJSON's DOM with UTF-8 validation, as strict about the text as the manifest reader.
void BM_RapidJsonDom(benchmark::State& state, Release timing) {
    const std::string& json = generated().json;
    const std::size_t channels = generated().manifest.channels.size();
    for (auto _ : state) {
        std::optional<rapidjson::Document> document;
        document.emplace().Parse<rapidjson::kParseValidateEncodingFlag>(json.data(), json.size());
        if (document->HasParseError()) {
            state.SkipWithError(rapidjson::GetParseError_En(document->GetParseError()));
            break;
        }
        if (!document->IsObject() || !document->HasMember("channels") ||
            (*document)["channels"].Size() != channels) {
            state.SkipWithError("RapidJSON read another document");
            break;
        }
        benchmark::DoNotOptimize(document);
        release(state, timing, document);
    }
    report_document_bytes(state, json.size());
}
BENCHMARK_CAPTURE(BM_RapidJsonDom, with_release, Release::Timed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RapidJsonDom, parse_only, Release::Untimed)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& json = generated().json;
    const std::size_t channels = generated().manifest.channels.size();
    for (auto _ : state) {
        nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
        if (document.is_discarded()) {
            state.SkipWithError("nlohmann::json could not parse the manifest");
            break;
        }
        if (!document.is_object() || document["channels"].size() != channels) {
            state.SkipWithError("nlohmann::json read another document");
            break;
        }
        benchmark::DoNotOptimize(document);
    }
    report_document_bytes(state, json.size());
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

// One list of state.range(0) entries; the rate per entry should not fall as the list grows.
void BM_CheckContentList(benchmark::State& state) {
    const auto entries =
        vorbek::bench::generate_content_list(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const auto checked = vorbek::check_content_list(entries);
        if (!checked) {
            state.SkipWithError(vorbek::to_string(checked.error()).c_str());
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries.size()));
}
BENCHMARK(BM_CheckContentList)
    ->Arg(10000)
    ->Arg(static_cast<std::int64_t>(vorbek::MAX_LIST_ENTRIES))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
