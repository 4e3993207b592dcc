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

#include "tokens/tokens.hpp"
#include "tokens/wire.hpp"

namespace {

using proselabel::tokens::TokenStream;

// Seed inputs are shallow, so recursing here is fine.
TokenStream wrap_literals(const TokenStream& stream) {
    using namespace proselabel::tokens;
    TokenStream out;
    for (const auto& tree : stream) {
        if (tree.is_literal()) {
            Group g{Delimiter::None, TokenStream(), tree.span()};
            g.stream.push(tree);
            out.push(TokenTree(std::move(g)));
        } else if (tree.is_group()) {
            out.push(TokenTree(Group{tree.delimiter(), wrap_literals(tree.stream()), tree.span()}));
        } else {
            out.push(tree);
        }
    }
    return out;
}

bool write_seed(const std::string& path, const TokenStream& stream, std::size_t spans) {
    const auto limit = static_cast<std::uint32_t>(spans + proselabel::tokens::first_input_span);
    std::string bytes;
    bytes.push_back(static_cast<char>(limit & 0xff));
    bytes.push_back(static_cast<char>((limit >> 8) & 0xff));
    bytes += proselabel::tokens::encode(stream);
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
