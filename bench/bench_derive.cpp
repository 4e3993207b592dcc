// Time of one `derive_error` call on definitions written as Rust source and lexed once
// up front, so only the expansion is timed. Every benchmark reports input tokens per
// second; the families over growing sizes also fit a complexity curve against the
// input's token count, which shows whether cost stays linear. One family goes through
// the C ABI as the bridge does, to show what the wire encoding adds.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "lib.hpp"
#include "tokens/tokens.hpp"
#include "tokens/wire.hpp"

namespace {

using proselabel::tokens::TokenStream;

TokenStream lex_or_die(const std::string& source) {
    auto stream = proselabel::tokens::lex(source);
    if (!stream) std::abort();  // a benchmark input that does not lex is a bug here
    return std::move(*stream);
}

// Every token tree, those inside groups included.
std::size_t count_tokens(const TokenStream& stream) {
    std::size_t n = 0;
    std::vector<const TokenStream*> work{&stream};
    while (!work.empty()) {
        const TokenStream* s = work.back();
        work.pop_back();
        for (const auto& tree : *s) {
            ++n;
            if (tree.is_group()) work.push_back(&tree.stream());
        }
    }
    return n;
}

std::string small_struct() {
    return "/// Point at {x}, {y}\n"
           "#[derive(Debug)]\n"
           "pub struct Point { x: i32, y: i32 }\n";
}

std::string generic_struct() {
    return "/// Pair of {first} and {second:?} ({0})\n"
           "pub struct Pair<'a, T, U: Clone, V, const N: usize = 4>\n"
           "where\n"
           "    T: Copy + 'a,\n"
           "    V: Iterator<Item = &'a T>,\n"
           "    for<'b> &'b U: IntoIterator,\n"
           "{\n"
           "    pub first: &'a T,\n"
           "    second: [U; N],\n"
           "    third: Option<Box<dyn Fn(&T) -> V + Send + 'a>>,\n"
           "}\n";
}

// Variants cycle through the three field shapes and the three kinds of reference.
std::string prefixed_enum(int variants) {
    std::string s = "/// Failure of {0}\n#[prefix_enum_doc_attributes]\npub enum Failure<T> {\n";
    for (int i = 0; i < variants; ++i) {
        std::string n = std::to_string(i);
        switch (i % 3) {
        case 0: s += "    /// unit failure " + n + "\n    Unit" + n + ",\n"; break;
        case 1: s += "    /// tuple failure {0} and {1:?}\n    Tuple" + n + "(T, u32),\n"; break;
        default:
            s += "    /// named failure {code:#x} at {place}\n    Named" + n +
                 " { code: u64, place: &'static str },\n";
        }
    }
    return s + "}\n";
}

std::string wide_struct(int fields) {
    std::string s = "/// Wide with {f0} and {f1:?}\npub struct Wide {\n";
    for (int i = 0; i < fields; ++i)
        s += "    pub f" + std::to_string(i) + ": Vec<Option<u" + std::to_string(8 << (i % 4)) + ">>,\n";
    return s + "}\n";
}

void run_derive(benchmark::State& state, const std::string& source) {
    const TokenStream input = lex_or_die(source);
    const std::size_t tokens = count_tokens(input);
    for (auto _ : state) {
        TokenStream out = proselabel::derive_error(input);
        benchmark::DoNotOptimize(out);
    }
    state.SetComplexityN(static_cast<std::int64_t>(tokens));
    state.counters["input_tokens"] = static_cast<double>(tokens);
    state.counters["tokens_per_second"] = benchmark::Counter(
        static_cast<double>(tokens) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void BM_small_struct(benchmark::State& state) { run_derive(state, small_struct()); }
void BM_generic_struct(benchmark::State& state) { run_derive(state, generic_struct()); }
void BM_prefixed_enum(benchmark::State& state) {
    run_derive(state, prefixed_enum(static_cast<int>(state.range(0))));
}
void BM_wide_struct(benchmark::State& state) {
    run_derive(state, wide_struct(static_cast<int>(state.range(0))));
}

// The bridge's path: encoded input in, encoded output out, decoded again.
void BM_wide_struct_c_abi(benchmark::State& state) {
    const TokenStream input = lex_or_die(wide_struct(static_cast<int>(state.range(0))));
    const std::size_t tokens = count_tokens(input);
    const std::string wire = proselabel::tokens::encode(input);
    const auto limit = static_cast<std::uint32_t>(tokens + proselabel::tokens::first_input_span);
    for (auto _ : state) {
        proselabel_buffer out{nullptr, 0};
        int rc = proselabel_derive(reinterpret_cast<const unsigned char*>(wire.data()), wire.size(),
                                   limit, &out);
        if (rc != PROSELABEL_EXPANDED) {
            state.SkipWithError("the C entry did not expand");
            proselabel_free(out);
            break;
        }
        auto decoded = proselabel::tokens::decode(out.data, out.size, limit);
        benchmark::DoNotOptimize(decoded);
        proselabel_free(out);
    }
    state.SetComplexityN(static_cast<std::int64_t>(tokens));
    state.counters["tokens_per_second"] = benchmark::Counter(
        static_cast<double>(tokens) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

BENCHMARK(BM_small_struct);
BENCHMARK(BM_generic_struct);
BENCHMARK(BM_prefixed_enum)->Arg(8)->Arg(64)->Arg(512)->Complexity(benchmark::oN);
BENCHMARK(BM_wide_struct)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);
BENCHMARK(BM_wide_struct_c_abi)->Arg(10)->Arg(1000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
