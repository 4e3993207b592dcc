// Writes the seed corpus of the wire target: each Rust source file given, lexed and
// encoded behind its two-byte span-table size, and one variant of each in which every
// literal sits in an invisible group, as macro_rules fragments deliver them.
//
//     make_wire_seeds OUT_DIR FILE.rs...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tokens/source.hpp"
#include "tokens/tokens.hpp"
#include "tokens/wire.hpp"

namespace {

using proselabel::tokens::TokenStream;

// One pass over the flat buffer; `open` holds, for each group being copied, where its
// contents end in `stream` and its index in the output.
TokenStream wrap_literals(const TokenStream& stream) {
    using namespace proselabel::tokens;
    struct Open {
        std::uint32_t end;
        std::uint32_t index;
    };
    TokenStream out;
    std::vector<Open> open;
    for (std::uint32_t i = 0; i < stream.size(); ++i) {
        while (!open.empty() && i >= open.back().end) {
            out.close_group(open.back().index);
            open.pop_back();
        }
        const Token& t = stream[i];
        if (t.is_group()) {
            open.push_back(Open{i + 1 + t.size, out.open_group(t.delimiter, t.span)});
        } else if (t.is_literal()) {
            const std::uint32_t g = out.open_group(Delimiter::None, t.span);
            out.push_literal(stream.text(t), t.span);
            out.close_group(g);
        } else {
            out.append(stream, i, i + 1);
        }
    }
    while (!open.empty()) {
        out.close_group(open.back().index);
        open.pop_back();
    }
    return out;
}

bool write_seed(const std::string& path, const TokenStream& stream, std::size_t spans) {
    const auto limit = static_cast<std::uint32_t>(spans + proselabel::tokens::first_input_span);
    std::string bytes;
    bytes.push_back(static_cast<char>(limit & 0xff));
    bytes.push_back(static_cast<char>((limit >> 8) & 0xff));
    proselabel::String wire;
    proselabel::tokens::encode(stream, wire);
    bytes.append(wire.data(), wire.size());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT_DIR FILE.rs...\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        proselabel::tokens::SourceMap map;
        auto stream = proselabel::tokens::lex(text, &map);
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        name = name.substr(0, name.find_last_of('.'));
        if (!stream) {
            std::fprintf(stderr, "%s does not lex; skipped\n", argv[i]);
            continue;
        }
        std::size_t spans = map.locations.size();
        if (!write_seed(dir + "/" + name + ".bin", *stream, spans) ||
            !write_seed(dir + "/" + name + "_invisible.bin", wrap_literals(*stream), spans))
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}
