// Time of one expansion through the C ABI, as the bridge calls it: wire bytes in
// (`proselabel_derive`), wire bytes out, freed (`proselabel_free`). Inputs are encoded by
// a small generator here rather than by the core's own lexer, so that the benchmark
// depends on nothing but the C entry and the byte format. Every row reports input
// tokens per second; the families run at sizes 8x apart or more, so that a cost that
// grows faster than the input shows as a falling rate.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include <sys/resource.h>
#if defined(__GLIBC__)
#include <malloc.h>  // mallopt
#endif

#include "lib.hpp"

namespace {

// Writes the records of the wire format: every tree gets the next input span, as the
// bridge numbers them in pre-order.
class Wire {
public:
    void ident(const std::string& name) {
        tag('I');
        u8(0);
        text(name);
    }
    void punct(char ch, bool joint) {
        tag('P');
        u8(static_cast<std::uint8_t>(ch));
        u8(joint ? 1 : 0);
    }
    void literal(const std::string& source_text) {
        tag('L');
        text(source_text);
    }
    void open(char delimiter) {
        tag('O');
        u8(delimiter == '(' ? 0 : delimiter == '{' ? 1 : delimiter == '[' ? 2 : 3);
    }
    void close() { bytes_ += 'C'; }

    // `#[doc = "..."]`, the form in which the compiler hands over `///` lines.
    void doc(const std::string& line) {
        punct('#', false);
        open('[');
        ident("doc");
        punct('=', false);
        std::string quoted = "\"";
        for (char c : line) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        literal(quoted + "\"");
        close();
    }

    // Rust-like source with spaces where spacing matters: identifiers, numbers,
    // lifetimes, brackets, and runs of punctuation (joint but for the last).
    void src(const std::string& s) {
        std::size_t i = 0;
        while (i < s.size()) {
            const char c = s[i];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
            } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                std::size_t j = i;
                while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
                ident(s.substr(i, j - i));
                i = j;
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                std::size_t j = i;
                while (j < s.size() && std::isalnum(static_cast<unsigned char>(s[j]))) ++j;
                literal(s.substr(i, j - i));
                i = j;
            } else if (c == '"') {
                std::size_t j = s.find('"', i + 1);
                literal(s.substr(i, j + 1 - i));
                i = j + 1;
            } else if (c == '\'') {
                punct('\'', true);  // a lifetime: joint quote, then its name
                ++i;
            } else if (c == '(' || c == '[' || c == '{') {
                open(c);
                ++i;
            } else if (c == ')' || c == ']' || c == '}') {
                close();
                ++i;
            } else {
                std::size_t j = i;
                while (j < s.size() && is_punct(s[j])) ++j;
                if (j == i) std::abort();  // a character this generator does not know
                for (std::size_t k = i; k < j; ++k) punct(s[k], k + 1 < j);
                i = j;
            }
        }
    }

    const std::string& bytes() const { return bytes_; }
    std::size_t tokens() const { return next_span_ - first_input_span; }
    unsigned span_limit() const { return next_span_; }

private:
    static constexpr unsigned first_input_span = 2;  // 0 and 1 are call site and mixed site

    static bool is_punct(char c) { return std::string("=<>!~+-*/%^&|@.,;:#$?").find(c) != std::string::npos; }

    void tag(char t) {
        bytes_ += t;
        u32(next_span_++);
    }
    void u8(std::uint8_t v) { bytes_ += static_cast<char>(v); }
    void u32(std::uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) u8(static_cast<std::uint8_t>(v >> shift));
    }
    void text(const std::string& t) {
        u32(static_cast<std::uint32_t>(t.size()));
        bytes_ += t;
    }

    std::string bytes_;
    unsigned next_span_ = first_input_span;
};

// --- inputs ---

Wire small_struct() {
    Wire w;
    w.doc(" a small struct {x} and {y}");
    w.src("#[derive(Debug)] pub struct Small { x: u32, y: u32 }");
    return w;
}

Wire generic_struct() {
    Wire w;
    w.doc(" Pair of {first} and {second:?} ({0})");
    w.src("pub struct Pair<'a, T, U: Clone, V, const N: usize = 4> "
          "where T: Copy + 'a, V: Iterator<Item = &'a T>, for<'b> &'b U: IntoIterator, "
          "{ pub first: &'a T, second: [U; N], third: Option<Box<dyn Fn(&T) -> V + Send + 'a>>, }");
    return w;
}

Wire wide_struct(int fields) {
    Wire w;
    w.doc(" Wide with {f0} and {f1:?}");
    w.src("pub struct Wide {");
    for (int i = 0; i < fields; ++i)
        w.src("pub f" + std::to_string(i) + ": Vec<Option<u" + std::to_string(8 << (i % 4)) + ">>,");
    w.src("}");
    return w;
}

// Variants cycle through the three field shapes and the kinds of reference.
Wire prefixed_enum(int variants) {
    Wire w;
    w.doc(" Failure of {0}");
    w.src("#[prefix_enum_doc_attributes] pub enum Failure<T> {");
    for (int i = 0; i < variants; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 3) {
        case 0:
            w.doc(" unit failure " + n);
            w.src("Unit" + n + ",");
            break;
        case 1:
            w.doc(" tuple failure {0} and {1:?}");
            w.src("Tuple" + n + "(T, u32),");
            break;
        default:
            w.doc(" named failure {code:#x} at {place}");
            w.src("Named" + n + " { code: u64, place: &'static str },");
        }
    }
    w.src("}");
    return w;
}

// N variants under an enum whose doc has N lines: the enum's message must be read once,
// not once per variant.
Wire prefixed_enum_long_doc(int n) {
    Wire w;
    for (int i = 0; i < n; ++i) w.doc(" line " + std::to_string(i) + " of what the enum is about");
    w.src("#[ignore_extra_doc_attributes] #[prefix_enum_doc_attributes] pub enum Long {");
    for (int i = 0; i < n; ++i) {
        w.doc(" variant " + std::to_string(i));
        w.src("V" + std::to_string(i) + ",");
    }
    w.src("}");
    return w;
}

// N type parameters without bounds: each gets a Display bound inferred.
Wire many_parameters(int n) {
    Wire w;
    w.doc(" many, first {0}");
    w.src("pub struct Many<");
    for (int i = 0; i < n; ++i) w.src("T" + std::to_string(i) + ",");
    w.src(">(pub T0);");
    return w;
}

constexpr int nesting_depth = 250;

// A field whose array length is an expression of about `tokens` tokens, inside `depth`
// arrays (`[[[u8; EXPR]; 1]; 1]`), or in a single array for depth 1.
Wire nested_arrays(int tokens, int depth) {
    Wire w;
    w.doc(" nested {f}");
    w.src("pub struct Nested { f:");
    for (int i = 0; i < depth; ++i) w.open('[');
    w.src("u8;");
    w.src("1");
    for (int i = 1; i < tokens / 2; ++i) w.src("+ 1");
    w.close();
    for (int i = 1; i < depth; ++i) {
        w.src("; 1");
        w.close();
    }
    w.src("}");
    return w;
}

// --- running ---

std::uint32_t read_u32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Walks the output records; true when an identifier `compile_error` is among them.
bool has_compile_error(const unsigned char* p, std::size_t size, std::size_t* out_tokens) {
    std::size_t i = 0, n = 0;
    bool found = false;
    while (i < size) {
        const unsigned char tag = p[i++];
        if (tag == 'C') continue;
        ++n;
        i += 4;  // span
        if (tag == 'I') {
            const std::uint32_t len = read_u32(p + i + 1);
            const std::string name(reinterpret_cast<const char*>(p + i + 5), len);
            if (name == "compile_error") found = true;
            i += 5 + len;
        } else if (tag == 'L') {
            i += 4 + read_u32(p + i);
        } else if (tag == 'P') {
            i += 2;
        } else if (tag == 'O') {
            i += 1;
        } else {
            std::fprintf(stderr, "unknown output record %c\n", tag);
            std::abort();
        }
    }
    *out_tokens = n;
    return found;
}

int call(const Wire& w, proselabel_buffer* out) {
    return proselabel_derive(reinterpret_cast<const unsigned char*>(w.bytes().data()), w.bytes().size(),
                             w.span_limit(), out);
}

// Expands once before timing and stops the program unless that is a real expansion.
std::size_t verify(const Wire& w, const char* name) {
    proselabel_buffer out{nullptr, 0};
    const int rc = call(w, &out);
    std::size_t out_tokens = 0;
    bool error = rc == PROSELABEL_EXPANDED && has_compile_error(out.data, out.size, &out_tokens);
    if (rc != PROSELABEL_EXPANDED || error) {
        std::fprintf(stderr, "%s: the derive did not expand (status %d%s): %.*s\n", name, rc,
                     error ? ", compile_error" : "", rc == PROSELABEL_EXPANDED ? 0 : static_cast<int>(out.size),
                     reinterpret_cast<const char*>(out.data));
        std::exit(1);
    }
    proselabel_free(out);
    return out_tokens;
}

struct Input {
    Wire wire;
    std::size_t out_tokens;
};

// Each input is built and verified once, however often the library calls a benchmark.
template <typename Make>
const Input& input(const std::string& key, Make make) {
    static std::map<std::string, Input> cache;
    auto found = cache.find(key);
    if (found == cache.end()) {
        Wire w = make();
        const std::size_t out_tokens = verify(w, key.c_str());
        found = cache.emplace(key, Input{std::move(w), out_tokens}).first;
    }
    return found->second;
}

long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void run(benchmark::State& state, const Input& in) {
    const Wire& w = in.wire;
    const long faults_before = minor_faults();
    for (auto _ : state) {
        proselabel_buffer out{nullptr, 0};
        const int rc = call(w, &out);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(out.data);
        proselabel_free(out);
    }
    const long faults = minor_faults() - faults_before;
    const auto tokens = static_cast<double>(w.tokens());
    state.SetComplexityN(static_cast<std::int64_t>(w.tokens()));
    state.counters["in_tokens"] = tokens;
    state.counters["out_tokens"] = static_cast<double>(in.out_tokens);
    state.counters["in_tokens_per_s"] =
        benchmark::Counter(tokens * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["faults_per_call"] =
        static_cast<double>(faults) / static_cast<double>(state.iterations() ? state.iterations() : 1);
}

int arg(const benchmark::State& state) { return static_cast<int>(state.range(0)); }
std::string key(const char* family, const benchmark::State& state) {
    return std::string(family) + "/" + std::to_string(state.range(0));
}

void BM_small_struct(benchmark::State& state) { run(state, input("small_struct", small_struct)); }
void BM_generic_struct(benchmark::State& state) { run(state, input("generic_struct", generic_struct)); }
void BM_struct_fields(benchmark::State& state) {
    run(state, input(key("struct_fields", state), [&] { return wide_struct(arg(state)); }));
}
void BM_prefixed_enum(benchmark::State& state) {
    run(state, input(key("prefixed_enum", state), [&] { return prefixed_enum(arg(state)); }));
}
void BM_prefixed_enum_long_doc(benchmark::State& state) {
    run(state, input(key("prefixed_enum_long_doc", state), [&] { return prefixed_enum_long_doc(arg(state)); }));
}
void BM_bound_inference(benchmark::State& state) {
    run(state, input(key("bound_inference", state), [&] { return many_parameters(arg(state)); }));
}
void BM_array_length_unnested(benchmark::State& state) {
    run(state, input(key("array_length_unnested", state), [&] { return nested_arrays(arg(state), 1); }));
}
void BM_array_length_nested_250(benchmark::State& state) {
    run(state, input(key("array_length_nested_250", state),
                     [&] { return nested_arrays(arg(state), nesting_depth); }));
}

BENCHMARK(BM_small_struct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_generic_struct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_struct_fields)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_prefixed_enum)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_prefixed_enum_long_doc)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bound_inference)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_array_length_unnested)->Arg(12500)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_array_length_nested_250)->Arg(12500)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

// glibc hands a large block back to the kernel when it is freed, so that a loop that
// expands a large input again and again would time page faults of fresh memory on every
// call, above a size set by glibc's heuristics rather than by the input. Memory is kept
// in the process instead, as after any call in a long-running compiler; the
// `faults_per_call` counter shows what is left.
int main(int argc, char** argv) {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
