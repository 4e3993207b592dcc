// Templates: tokenized once, expanded many times.
//
// Templates are the derive's own text, so they get a tokenizer of their own rather than
// the lexer: one pass over ASCII text that knows identifiers, punctuation (joint when
// more punctuation follows at once, as the lexer has it), string literals without
// escapes, kept as their source text, and the three bracketed groups, opened on an
// explicit stack. Every token carries the call-site span. Anything else in a template
// is a bug in the derive and terminates.
//
// Construction copies the tokens into the template's own buffer, dropping the `#` of
// every `#name` placeholder and recording the index of its identifier, and then splits
// the buffer into steps: runs of whole trees without a placeholder, which expansion
// copies in one append each, the groups that hold a placeholder, which it opens in the
// output (closing them, from an explicit stack, where the template's group ends), and
// the placeholders, where it lets the named value emit itself into the output.
#include <cstdlib>  // std::abort
#include <cstring>  // std::strchr, std::memcmp

#include "tokens/quote.hpp"

namespace proselabel::tokens {

namespace {

// Names are told apart by their first byte before a whole comparison.
const Interpolation* find_value(std::initializer_list<Interpolation> values, Str name) {
    for (const Interpolation& value : values) {
        const Str candidate = value.name();
        if (candidate.size() == name.size() && candidate[0] == name[0] &&
            std::memcmp(candidate.data(), name.data(), name.size()) == 0) {
            return &value;
        }
    }
    return nullptr;
}

// A group opened in the output, and the template index at which it ends.
struct OpenGroup {
    std::uint32_t out_index;
    std::uint32_t end;
};

// Templates nest no deeper than this, so building and expanding one keep its open
// groups on the call stack instead of allocating.
constexpr std::uint32_t max_template_depth = 16;

// One token that is not a group; the leaf alone is cheaper than `append`, which expects
// runs of trees.
void push_leaf(TokenStream& out, const TokenStream& from, const Token& t) {
    switch (t.kind) {
        case TokenKind::Ident: out.push_ident(from.text(t), t.raw, t.span); break;
        case TokenKind::Literal: out.push_literal(from.text(t), t.span); break;
        case TokenKind::Punct: out.push_punct(t.ch, t.spacing, t.span); break;
        case TokenKind::Group: break;
    }
}

struct OpenGroups {
    OpenGroup items[max_template_depth];
    std::uint32_t size = 0;

    void push(OpenGroup group) {
        if (size == max_template_depth) std::abort();
        items[size++] = group;
    }
    // The index at which the innermost group ends, or `end` outside every group.
    std::uint32_t innermost_end(std::uint32_t end) const { return size == 0 ? end : items[size - 1].end; }
    // Closes every group that ends at or before `pos`.
    void close_until(TokenStream& out, std::uint32_t pos) {
        for (; size > 0 && items[size - 1].end <= pos; --size) out.close_group(items[size - 1].out_index);
    }
};

// ---------------------------------------------------------------------------------
// The template tokenizer. Each function takes the position of a token's first byte and
// returns the position after it.

// The lexer's punctuation characters, the ones that make a mark before them joint.
bool is_punct_char(char c) { return c != '\0' && std::strchr("~!@#$%^&*-=+|;:,<.>/?", c) != nullptr; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_word_continue(char c) { return is_word_start(c) || (c >= '0' && c <= '9'); }

// A group opened by the tokenizer and the character that closes it.
struct OpenDelimiter {
    std::uint32_t index;
    char close;
};

std::size_t skip_ident(Str source, std::size_t pos) {
    while (pos < source.size() && is_word_continue(source[pos])) ++pos;
    return pos;
}

std::size_t push_ident(TokenStream& out, Str source, std::size_t pos) {
    const std::size_t end = skip_ident(source, pos);
    const Str word = source.substr(pos, end - pos);
    // The lexer reads `r#x`, `r"x"`, `b'x'` and the like as raw identifiers and
    // prefixed literals, which templates do not need.
    const char next = end < source.size() ? source[end] : '\0';
    const bool raw_prefix = word == "r" || word == "br" || word == "cr";
    if ((next == '"' && (raw_prefix || word == "b" || word == "c")) || (next == '#' && raw_prefix) ||
        (next == '\'' && word == "b")) {
        std::abort();
    }
    out.push_ident(word, false, call_site);
    return end;
}

// string -> '"' (any but '"' and '\\')* '"'
std::size_t push_string(TokenStream& out, Str source, std::size_t pos) {
    const std::size_t close = source.find('"', pos + 1);
    if (close == Str::npos || source.substr(pos, close - pos).find('\\') != Str::npos) std::abort();
    // A suffix would be a part of the literal.
    if (close + 1 < source.size() && is_word_continue(source[close + 1])) std::abort();
    out.push_literal(source.substr(pos, close + 1 - pos), call_site);
    return close + 1;
}

// lifetime -> '\'' identifier, the quote joint as the lexer makes it.
std::size_t push_lifetime(TokenStream& out, Str source, std::size_t pos) {
    if (pos + 1 >= source.size() || !is_word_start(source[pos + 1])) std::abort();
    const std::size_t end = skip_ident(source, pos + 1);
    // `'a'` is a character literal.
    if (end < source.size() && source[end] == '\'') std::abort();
    out.push_punct('\'', Spacing::Joint, call_site);
    return push_ident(out, source, pos + 1);
}

std::size_t push_punct(TokenStream& out, Str source, std::size_t pos) {
    const char c = source[pos];
    // `//` and `/*` open comments in the lexer.
    if (c == '/' && pos + 1 < source.size() && (source[pos + 1] == '/' || source[pos + 1] == '*')) std::abort();
    // A comment after it aborts when the tokenizer reaches it.
    const bool joint = pos + 1 < source.size() && is_punct_char(source[pos + 1]);
    out.push_punct(c, joint ? Spacing::Joint : Spacing::Alone, call_site);
    return pos + 1;
}

}  // namespace

Template::Template(Str source) {
    const TokenStream lexed = parse_fixed(source);
    tokens_.reserve(lexed.size(), lexed.size() * 8);
    OpenGroups open;
    for (std::uint32_t i = 0; i < lexed.size(); ++i) {
        open.close_until(tokens_, i);
        const Token& t = lexed[i];
        // A `#` is a placeholder mark only when an identifier follows it in its own group.
        if (t.is_punct('#') && i + 1 < open.innermost_end(lexed.size()) && lexed[i + 1].is_ident()) {
            placeholders_.push_back(tokens_.size());
            continue;
        }
        if (t.is_group()) {
            open.push(OpenGroup{tokens_.open_group(t.delimiter, t.span), i + t.width()});
        } else {
            push_leaf(tokens_, lexed, t);
        }
    }
    open.close_until(tokens_, lexed.size());

    // The steps: a group with a placeholder inside is opened and closed around its
    // contents; every other tree joins the run of trees before it.
    const auto holds_placeholder = [&](std::uint32_t begin, std::uint32_t end) {
        for (const std::uint32_t at : placeholders_) {
            if (at >= begin && at < end) return true;
        }
        return false;
    };
    // Only groups that hold a placeholder are entered; the ends of those the walk is in
    // bound its runs, innermost last.
    std::uint32_t ends[max_template_depth];
    std::uint32_t depth = 0;
    std::size_t next_placeholder = 0;
    const auto is_placeholder = [&](std::uint32_t at) {
        return next_placeholder < placeholders_.size() && placeholders_[next_placeholder] == at;
    };
    const auto is_open = [&](std::uint32_t at) {
        return tokens_[at].is_group() && holds_placeholder(at + 1, at + tokens_[at].width());
    };
    std::uint32_t i = 0;
    while (i < tokens_.size()) {
        while (depth > 0 && ends[depth - 1] <= i) --depth;
        if (is_placeholder(i)) {
            ++next_placeholder;
            steps_.push_back(Step{Step::Kind::Value, i, i + 1, 0, 0});
            ++i;
        } else if (is_open(i)) {
            if (depth == max_template_depth) std::abort();
            ends[depth++] = i + tokens_[i].width();
            steps_.push_back(Step{Step::Kind::Open, i, ends[depth - 1], 0, 0});
            ++i;
        } else {
            // A run never crosses the end of the group it is in, where that group closes.
            const std::uint32_t group_end = depth == 0 ? tokens_.size() : ends[depth - 1];
            std::uint32_t end = i;
            while (end < group_end && !is_placeholder(end) && !is_open(end)) end += tokens_[end].width();
            // The run's texts were pushed in order, with no placeholder's between them.
            Step run{Step::Kind::Run, i, end, 0, 0};
            for (std::uint32_t at = i; at < end; ++at) {
                const Token& t = tokens_[at];
                if (!t.is_ident() && !t.is_literal()) continue;
                if (run.text_begin == run.text_end) run.text_begin = t.begin;
                run.text_end = t.begin + t.size;
            }
            steps_.push_back(run);
            i = end;
        }
    }
}

void Template::expand(TokenStream& out, std::initializer_list<Interpolation> values) const {
    if (out.empty()) out.reserve(tokens_.size(), tokens_.size() * 8);
    OpenGroups open;
    // The end of the innermost open group, kept at hand: the closing is written out here
    // rather than called at every step, since -Og inlines no call to close_until.
    std::uint32_t next_end = UINT32_MAX;
    for (const Step& step : steps_) {
        if (next_end <= step.begin) {
            open.close_until(out, step.begin);
            next_end = open.innermost_end(UINT32_MAX);
        }
        switch (step.kind) {
            case Step::Kind::Run:
                out.append_within(tokens_, step.begin, step.end, step.text_begin, step.text_end);
                break;
            case Step::Kind::Open: {
                const Token& t = tokens_[step.begin];
                open.push(OpenGroup{out.open_group(t.delimiter, t.span), step.end});
                next_end = step.end;
                break;
            }
            case Step::Kind::Value: {
                const Interpolation* value = find_value(values, tokens_.text(tokens_[step.begin]));
                // A placeholder without a value is a bug in the calling code, not in the input.
                if (value == nullptr) std::abort();
                value->emit_into(out);
                break;
            }
        }
    }
    open.close_until(out, tokens_.size());
}

TokenStream Template::expand(std::initializer_list<Interpolation> values) const {
    TokenStream out;
    expand(out, values);
    return out;
}

TokenStream parse_fixed(Str source) {
    TokenStream out;
    out.reserve(source.size() / 2 + 1, source.size());
    Vec<OpenDelimiter> open;
    std::size_t pos = 0;
    while (pos < source.size()) {
        const char c = source[pos];
        if (is_space(c)) {
            ++pos;
        } else if (is_word_start(c)) {
            pos = push_ident(out, source, pos);
        } else if (c == '"') {
            pos = push_string(out, source, pos);
        } else if (c == '\'') {
            pos = push_lifetime(out, source, pos);
        } else if (is_punct_char(c)) {
            pos = push_punct(out, source, pos);
        } else if (c == '(' || c == '[' || c == '{') {
            const Delimiter delimiter = c == '(' ? Delimiter::Parenthesis
                                        : c == '[' ? Delimiter::Bracket
                                                   : Delimiter::Brace;
            const char close = c == '(' ? ')' : c == '[' ? ']' : '}';
            open.push_back(OpenDelimiter{out.open_group(delimiter, call_site), close});
            ++pos;
        } else {
            // A closing delimiter must match the innermost open group; nothing else is
            // part of a template.
            if (open.empty() || open.back().close != c) std::abort();
            out.close_group(open.back().index);
            open.pop_back();
            ++pos;
        }
    }
    if (!open.empty()) std::abort();
    return out;
}

}  // namespace proselabel::tokens
