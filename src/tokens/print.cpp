// Tokens back to Rust source text.
//
// One linear pass over a run of trees with an explicit stack of the groups it is in,
// each remembering where it ends and whether its last tree was joint punctuation, so a
// blank goes between siblings except after a joint mark. A group prints its opening
// delimiter when it starts and its closing one when the pass reaches its end, so no
// nesting ever reaches the call stack.
#include <string>
#include <vector>

#include "tokens/source.hpp"

namespace proselabel::tokens {

namespace {

const char* open_text(Delimiter d) {
    switch (d) {
        case Delimiter::Parenthesis: return "(";
        case Delimiter::Brace: return "{";
        case Delimiter::Bracket: return "[";
        case Delimiter::None: break;
    }
    return "\xE2\x9F\xA6";  // ⟦
}

const char* close_text(Delimiter d) {
    switch (d) {
        case Delimiter::Parenthesis: return ")";
        case Delimiter::Brace: return "}";
        case Delimiter::Bracket: return "]";
        case Delimiter::None: break;
    }
    return "\xE2\x9F\xA7";  // ⟧
}

void append_location(std::string& out, LineColumn where) {
    out += std::to_string(where.line);
    out += ':';
    out += std::to_string(where.column);
}

void append_span(std::string& out, Span span, const SourceMap& map) {
    if (span == call_site) {
        out += "@call";
    } else if (span == mixed_site) {
        out += "@mixed";
    } else if (span - first_input_span >= map.locations.size()) {
        out += "@?";
    } else {
        out += '@';
        append_location(out, map.locations[span - first_input_span]);
    }
}

void append_text(std::string& out, Str text) { out.append(text.data(), text.size()); }

void append_token_text(std::string& out, const TokenStream& stream, const Token& t) {
    switch (t.kind) {
        case TokenKind::Ident:
            if (t.raw) out += "r#";
            append_text(out, stream.text(t));
            break;
        case TokenKind::Punct: out += t.ch; break;
        case TokenKind::Literal: append_text(out, stream.text(t)); break;
        case TokenKind::Group: out += open_text(t.delimiter); break;
    }
}

// A level being printed: the top level or a group whose closing delimiter is due at `end`.
struct Level {
    std::uint32_t end;
    Delimiter delimiter;
    bool first = true;
    bool after_joint = false;
};

std::string print(const TokenStream& stream, std::uint32_t begin, std::uint32_t end,
                  const SourceMap* map) {
    std::string out;
    out.reserve(static_cast<std::size_t>(end - begin) * (map != nullptr ? 10 : 4));
    std::vector<Level> levels{Level{end, Delimiter::None}};
    std::uint32_t i = begin;
    for (;;) {
        while (levels.size() > 1 && i >= levels.back().end) {
            out += ' ';
            out += close_text(levels.back().delimiter);
            levels.pop_back();
        }
        if (i >= end) break;
        const Token& t = stream[i];
        Level& level = levels.back();
        if (!level.first && !level.after_joint) out += ' ';
        level.first = false;
        level.after_joint = t.is_punct() && t.spacing == Spacing::Joint;
        append_token_text(out, stream, t);
        if (map != nullptr) append_span(out, t.span, *map);
        ++i;
        if (!t.is_group()) continue;
        if (t.size == 0) {
            out += close_text(t.delimiter);
        } else {
            out += ' ';
            levels.push_back(Level{i + t.size, t.delimiter});
        }
    }
    return out;
}

}  // namespace

std::string to_string(const TokenStream& stream) { return print(stream, 0, stream.size(), nullptr); }

std::string to_string(Range range) {
    return range.stream ? print(*range.stream, range.begin, range.end, nullptr) : std::string();
}

std::string to_string_with_spans(const TokenStream& stream, const SourceMap& map) {
    return print(stream, 0, stream.size(), &map);
}

}  // namespace proselabel::tokens
