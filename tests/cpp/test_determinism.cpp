// The same input must expand to the same tokens in every run and on every thread:
// build caches and reproducible builds depend on it, and the compiler may run two
// expansions at once. Each outcome is compared as its wire encoding, which holds every
// token, spacing, delimiter and span; an abort is compared by its message. Threads
// start together, before any sequential run, so lazily built templates are first
// used concurrently (ThreadSanitizer runs this test too).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "abort.hpp"
#include "lib.hpp"
#include "support.hpp"
#include "tokens/wire.hpp"

namespace {

using proselabel::testing::lex_source;

const char* const sources[] = {
    // Several unbound parameters, one of them already named in the where clause.
    "/// {a} and {b:?} of {0}\n"
    "struct Many<'x, A, B, C: Clone, D, E> where B: 'x, D: Copy { a: A, b: &'x B, c: C, d: D, e: E }",
    "/// tuple {0} {1:>8}\nstruct Tuple<T, U>(T, U);",
    // Enough unbound parameters that the name index probes, in declaration order.
    "/// wide\nstruct Wide<P0, P1, P2, P3, P4, P5, P6, P7, P8, P9, Q0, Q1, Q2, Q3, Q4, Q5, r#P0> where Q3: Copy, P5: 'static {}",
    "/// unit\nstruct Unit;",
    "struct Silent { x: u8 }",
    "#[proselabel(\"by attribute {x}\")]\n/// ignored doc\nstruct Attr { x: u8 }",
    "/** block\n * doc {x}\n */\nstruct Block { x: u8 }",
    "/// outer {0}\n#[prefix_enum_doc_attributes]\n"
    "enum Prefixed<T> { /// first {0}\n A(T), /// second {name}\n B { name: T }, /// third\n C }",
    "#[ignore_extra_doc_attributes]\n/// one\n/// two\nenum Extra { /// x\n /// y\n X }",
    "enum Empty {}",
    "enum Half { /// has one\n A, B }",
    "enum NoDocs { A, B }",
    "union U { a: u8 }",
    "/// one\n/// two\nstruct MultiLine;",
    "#[proselabel(1)]\nstruct BadArgs;",
    "fn not_a_type() {}",
    "/// bad {\nstruct Unreadable { x: u8 }",
};

// The outcome of one expansion as comparable text.
std::string expand(const proselabel::tokens::TokenStream& input) {
    try {
        proselabel::String wire;
        proselabel::tokens::encode(proselabel::derive_error(input), wire);
        return "expanded:" + proselabel::testing::str(wire);
    } catch (const proselabel::Abort& abort) {
        return "aborted:" + proselabel::testing::str(abort.message());
    }
}

std::vector<proselabel::tokens::TokenStream> lex_all() {
    std::vector<proselabel::tokens::TokenStream> inputs;
    for (const char* source : sources) inputs.push_back(lex_source(source).stream);
    return inputs;
}

std::vector<std::string> expand_all(const std::vector<proselabel::tokens::TokenStream>& inputs) {
    std::vector<std::string> out;
    for (const auto& input : inputs) out.push_back(expand(input));
    return out;
}

std::vector<std::vector<std::string>> expand_in_threads(
    const std::vector<proselabel::tokens::TokenStream>& inputs, int threads, int rounds) {
    std::vector<std::vector<std::string>> results(static_cast<std::size_t>(threads * rounds));
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads) std::this_thread::yield();  // start together
            for (int r = 0; r < rounds; ++r)
                results[static_cast<std::size_t>(t * rounds + r)] = expand_all(inputs);
        });
    }
    for (auto& thread : pool) thread.join();
    return results;
}

TEST(Determinism, SameTokensSequentiallyAndInEightThreads) {
    const auto inputs = lex_all();
    const auto concurrent_cold = expand_in_threads(inputs, 8, 4);
    const auto first = expand_all(inputs);
    const auto second = expand_all(inputs);
    const auto concurrent_warm = expand_in_threads(inputs, 8, 4);

    // Every kind of outcome is in the set, so each path is the one being compared.
    bool expanded = false, aborted = false;
    for (const auto& outcome : first) {
        expanded |= outcome.rfind("expanded:", 0) == 0;
        aborted |= outcome.rfind("aborted:", 0) == 0;
    }
    EXPECT_TRUE(expanded);
    EXPECT_TRUE(aborted);

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        EXPECT_EQ(first[i], second[i]);
        for (const auto& run : concurrent_cold) EXPECT_EQ(first[i], run[i]);
        for (const auto& run : concurrent_warm) EXPECT_EQ(first[i], run[i]);
    }
}

}  // namespace
