// Rust source text to tokens.
//
// The lexer is a cursor over the source with one short function per lexical form,
// pushing into one flat buffer. It never recurses: an opening delimiter opens a group
// in the buffer and goes on an explicit stack, and its closing delimiter closes that
// group. The cursor tracks line and column (columns count characters, not bytes) so
// each new span can be recorded in the SourceMap. Doc comments are rewritten into the
// `#[doc = "..."]` attribute tokens the compiler hands a macro.
#include <limits>  // numeric_limits for the span counter
#include <string>
#include <utility>  // std::move

#include "tokens/source.hpp"

namespace proselabel::tokens {

// Entry i of `locations` belongs to span `first_input_span + i`, because new_span appends one
// entry per span it counts out. A span below that range, or past the recorded entries, gives a
// default LineColumn instead of an out-of-range read. The lower bound is tested first so that the
// subtraction cannot go below zero.
LineColumn SourceMap::location(Span span) const {
    if (span < first_input_span || span - first_input_span >= locations.size()) return {};
    return locations[span - first_input_span];
}

namespace {

// Quotes, brackets and the underscore are absent: quotes and brackets have their own branches in
// lex_token, and a character in this list can make the punctuation before it Joint.
constexpr std::string_view punct_chars = "~!@#$%^&*-=+|;:,<.>/?";

// peek() returns '\0' past the end, so the end of the source counts as no punctuation.
bool is_punct_char(char c) { return c != '\0' && punct_chars.find(c) != std::string_view::npos; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The core's view of the same bytes.
Str view(std::string_view text) { return Str(text.data(), text.size()); }

// Takes a code point rather than a byte, since five of these characters lie outside ASCII. A
// no-break space (U+00A0) is not among them, so it ends up as an unexpected character.
bool is_whitespace(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C ||
           c == 0x85 || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029;
}

std::string location_text(LineColumn where) {
    return std::to_string(where.line) + ":" + std::to_string(where.column);
}

// Holds the state of one pass over one source. The lexing methods return false after fail() has
// stored the message and position, and callers pass that false straight up to run.
class Lexer {
public:
    Lexer(std::string_view source, SourceMap* map, std::optional<Span> fixed_span)
        : source_(source), map_(map), fixed_span_(fixed_span) {}

    // Good for one call per Lexer: the result is moved out of `out_`, and the cursor is not
    // rewound. The map is cleared first, so after a failure it holds only the locations recorded
    // before the error. `error` is written on failure only and may be null.
    std::optional<TokenStream> run(LexError* error) {
        if (map_ != nullptr) map_->locations.clear();
        // Most tokens take a few bytes of source; the text arena never needs more than
        // the source itself, bar escapes in doc comments.
        out_.reserve(source_.size() / 4 + 1, source_.size());
        // The order matters: peek_char relies on valid UTF-8, so lex_all must not start until the
        // whole source has been checked.
        const bool ok = check_utf8() && lex_all();
        if (ok) return std::move(out_);
        if (error != nullptr) *error = LexError{error_, error_where_};
        return std::nullopt;
    }

private:
    // An opening delimiter still waiting for its partner. `index` is handed back to `out_` to
    // close the right group, and `where` lets an error point at the opener.
    struct Open {
        char open;
        char close;
        std::uint32_t index;  // of the group in `out_`
        LineColumn where;
    };

    // --- cursor -------------------------------------------------------------------

    bool at_end(std::size_t ahead = 0) const { return pos_ + ahead >= source_.size(); }
    // Returning '\0' past the end lets lookahead tests go without bounds checks. A NUL byte in the
    // source looks the same, so loops that must tell the two apart ask at_end().
    char peek(std::size_t ahead = 0) const { return at_end(ahead) ? '\0' : source_[pos_ + ahead]; }
    LineColumn here() const { return LineColumn{line_, column_}; }

    // Counts bytes and stops at the end of the source. Continuation bytes (10xxxxxx) leave the
    // column alone, so passing a two-byte 'é' moves `pos_` by 2 and `column_` by 1. Moving `pos_`
    // by any other means leaves line and column behind.
    void advance(std::size_t count = 1) {
        for (std::size_t i = 0; i < count && pos_ < source_.size(); ++i) {
            const auto byte = static_cast<unsigned char>(source_[pos_++]);
            if (byte == '\n') {
                ++line_;
                column_ = 1;
            } else if ((byte & 0xC0) != 0x80) {
                ++column_;
            }
        }
    }

    // The code point at `pos_ + ahead`, or 0 at the end; the source is valid UTF-8.
    char32_t peek_char(std::size_t ahead = 0, std::size_t* length = nullptr) const {
        std::size_t at = pos_ + ahead;
        const std::size_t start = at;
        char32_t c = 0;
        if (!decode_utf8(view(source_), at, c)) c = 0;
        if (length != nullptr) *length = at - start;
        return c;
    }

    bool ident_starts_at(std::size_t ahead) const {
        return !at_end(ahead) && is_ident_start(peek_char(ahead));
    }

    // peek_char sets `length` in the loop condition, so the cursor moves by whole code points and
    // never stops inside one.
    void skip_ident_chars() {
        std::size_t length = 0;
        while (!at_end() && is_ident_continue(peek_char(0, &length))) advance(length);
    }

    // Returns false so that a caller can record the error and leave in one statement.
    bool fail(std::string message, LineColumn where) {
        error_ = std::move(message);
        error_where_ = where;
        return false;
    }

    // --- output -------------------------------------------------------------------

    std::optional<Span> new_span(LineColumn where) {
        // With a fixed span, neither the counter nor the map is touched, and this can't run out.
        if (fixed_span_) return *fixed_span_;
        // The largest value is never handed out, which keeps the increment below from wrapping
        // round to spans already in use.
        if (next_span_ == std::numeric_limits<Span>::max()) return std::nullopt;
        // The push and the increment must stay paired, as SourceMap::location finds an entry by
        // its distance from `first_input_span`.
        if (map_ != nullptr) map_->locations.push_back(where);
        return next_span_++;
    }

    bool push_punct(char ch, Spacing spacing, LineColumn where) {
        const auto span = new_span(where);
        if (!span) return fail("too many tokens", where);
        out_.push_punct(ch, spacing, *span);
        return true;
    }

    bool push_ident(std::string_view text, LineColumn where) {
        const auto span = new_span(where);
        if (!span) return fail("too many tokens", where);
        out_.push_ident(view(text), *span);
        return true;
    }

    // The literal's text runs from `start` to the cursor, so the caller must already have moved
    // past the closing quote and any suffix.
    bool push_literal(std::size_t start, LineColumn where) {
        const auto span = new_span(where);
        if (!span) return fail("too many tokens", where);
        out_.push_literal(view(source_.substr(start, pos_ - start)), *span);
        return true;
    }

    // --- driver -------------------------------------------------------------------

    bool check_utf8() {
        std::size_t at = 0;
        char32_t c = 0;
        while (at < source_.size()) {
            if (!decode_utf8(view(source_), at, c)) {
                // The cursor is still at the start here, so advancing by the byte offset `at`
                // works out the line and column for the error.
                advance(at);
                return fail("invalid utf-8", here());
            }
        }
        // The compiler drops a byte-order mark before it lexes a file.
        if (source_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        return true;
    }

    bool lex_all() {
        for (;;) {
            skip_whitespace();
            if (at_end()) break;
            if (!lex_token()) return false;
        }
        // Only the innermost open delimiter is reported. For the source "(a[" the message is "']'
        // expected (to close '[' at 1:3)", placed at 1:4.
        if (!open_.empty()) {
            const Open& open = open_.back();
            return fail(std::string("'") + open.close + "' expected (to close '" + open.open +
                            "' at " + location_text(open.where) + ")",
                        here());
        }
        return true;
    }

    void skip_whitespace() {
        std::size_t length = 0;
        while (!at_end() && is_whitespace(peek_char(0, &length))) advance(length);
    }

    // The order of the tests decides the token. Comments come before punctuation because '/' is
    // also a punctuation character, and prefixed literals come before identifiers because b, c and
    // r can start either.
    bool lex_token() {
        const char c = peek();
        if (c == '/' && peek(1) == '/') return lex_line_comment();
        if (c == '/' && peek(1) == '*') return lex_block_comment();
        if (c == '(' || c == '[' || c == '{') return open_group(c);
        if (c == ')' || c == ']' || c == '}') return close_group(c);
        if (c == '"') return lex_string(0);
        if (c == '\'') return lex_quote();
        if (is_digit(c)) return lex_number();
        if (c == 'b' || c == 'c' || c == 'r') {
            // The optional says whether a literal was found, and the bool inside whether it lexed.
            // A malformed literal therefore returns false here and is not retried as an
            // identifier.
            if (const auto prefixed = lex_prefixed_literal()) return *prefixed;
        }
        if (c == 'r' && peek(1) == '#' && ident_starts_at(2)) return lex_ident();
        if (ident_starts_at(0)) return lex_ident();
        if (is_punct_char(c)) return lex_punct();
        const LineColumn where = here();
        std::size_t length = 0;
        // Only the length is wanted, so that the message quotes a whole character and not its
        // first byte.
        peek_char(0, &length);
        return fail("unexpected character '" + std::string(source_.substr(pos_, length)) + "'", where);
    }

    // --- comments -----------------------------------------------------------------

    // comment -> '//' text | '///' text (outer doc) | '//!' text (inner doc)
    bool lex_line_comment() {
        const LineColumn where = here();
        // Exactly three slashes make a doc comment; a row of four or more is an ordinary one.
        const bool outer = peek(2) == '/' && peek(3) != '/';
        const bool inner = peek(2) == '!';
        std::size_t end = source_.find('\n', pos_);
        if (end == std::string_view::npos) end = source_.size();
        std::string_view text;
        if (outer || inner) {
            text = source_.substr(pos_ + 3, end - (pos_ + 3));
            // With CRLF line ends the '\r' sits before the '\n' that ended the search, and must
            // not become part of the doc text.
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        }
        advance(end - pos_);
        return outer || inner ? push_doc(text, inner, where) : true;
    }

    // comment -> '/*' ... '*/' with nesting; '/**' and '/*!' open doc comments
    bool lex_block_comment() {
        const LineColumn where = here();
        const std::size_t start = pos_;
        const bool outer = peek(2) == '*' && peek(3) != '*' && peek(3) != '/';
        const bool inner = peek(2) == '!';
        advance(2);
        std::size_t depth = 1;
        while (depth > 0) {
            if (at_end()) return fail("unterminated block comment", where);
            if (peek() == '/' && peek(1) == '*') {
                ++depth;
                advance(2);
            } else if (peek() == '*' && peek(1) == '/') {
                --depth;
                advance(2);
            } else {
                advance();
            }
        }
        if (!outer && !inner) return true;
        return push_doc(source_.substr(start + 3, pos_ - 2 - (start + 3)), inner, where);
    }

    // `#[doc = "text"]` (or `#![...]`), every token with the comment's one span.
    bool push_doc(std::string_view text, bool inner, LineColumn where) {
        // One span is taken for the whole attribute, so a doc comment uses up one map entry
        // however many tokens it becomes. The bracket group is opened and closed right here and
        // never enters `open_`.
        const auto span = new_span(where);
        if (!span) return fail("too many tokens", where);
        out_.push_punct('#', inner ? Spacing::Joint : Spacing::Alone, *span);
        if (inner) out_.push_punct('!', Spacing::Alone, *span);
        const std::uint32_t group = out_.open_group(Delimiter::Bracket, *span);
        out_.push_ident("doc", false, *span);
        out_.push_punct('=', Spacing::Alone, *span);
        out_.push_string_literal(view(text), *span);
        out_.close_group(group);
        return true;
    }

    // --- groups -------------------------------------------------------------------

    bool open_group(char c) {
        const LineColumn where = here();
        const auto span = new_span(where);
        if (!span) return fail("too many tokens", where);
        advance();
        const Delimiter delimiter = c == '(' ? Delimiter::Parenthesis
                                    : c == '[' ? Delimiter::Bracket
                                               : Delimiter::Brace;
        const char close = c == '(' ? ')' : c == '[' ? ']' : '}';
        // The group index from `out_` is kept on the stack, as close_group needs it later. The
        // group's span is that of its opening delimiter.
        open_.push_back(Open{c, close, out_.open_group(delimiter, *span), where});
        return true;
    }

    bool close_group(char c) {
        const LineColumn where = here();
        if (open_.empty()) return fail(std::string("unexpected '") + c + "'", where);
        // Only the innermost opener may be closed. For "(]" the message is "')' expected (to close
        // '(' at 1:1), found ']'", placed at 1:2.
        if (open_.back().close != c) {
            const Open& open = open_.back();
            return fail(std::string("'") + open.close + "' expected (to close '" + open.open +
                            "' at " + location_text(open.where) + "), found '" + c + "'",
                        where);
        }
        advance();
        out_.close_group(open_.back().index);
        open_.pop_back();
        return true;
    }

    // --- literals -----------------------------------------------------------------

    // The number of `#` before the `"` of a raw string at `pos_ + ahead`, if one is there.
    std::optional<std::size_t> raw_string_hashes(std::size_t ahead) const {
        // Gives 0 for `r"`, 1 for `r#"`, and nullopt for `r#foo`, which lex_token then takes as a
        // raw identifier.
        std::size_t hashes = 0;
        while (peek(ahead + hashes) == '#') ++hashes;
        if (peek(ahead + hashes) != '"') return std::nullopt;
        return hashes;
    }

    // b'x' b"x" br"x" c"x" cr"x" r"x" r#"x"#; nullopt when the letter starts an identifier.
    std::optional<bool> lex_prefixed_literal() {
        const char c = peek();
        if (c == 'b' && peek(1) == '\'') return lex_char_literal(1);
        if ((c == 'b' || c == 'c') && peek(1) == '"') return lex_string(1);
        if ((c == 'b' || c == 'c') && peek(1) == 'r') {
            // The first argument counts the letters before the hashes, here two as in `br`, and
            // one for a plain `r` below.
            if (const auto hashes = raw_string_hashes(2)) return lex_raw_string(2, *hashes);
        }
        if (c == 'r') {
            if (const auto hashes = raw_string_hashes(1)) return lex_raw_string(1, *hashes);
        }
        return std::nullopt;
    }

    // Keeps a suffix such as the `u8` of `1u8` inside the literal's token.
    void skip_suffix() {
        if (ident_starts_at(0)) skip_ident_chars();
    }

    // string -> prefix? '"' (char | '\' char)* '"' suffix?
    bool lex_string(std::size_t prefix) {
        const LineColumn where = here();
        const std::size_t start = pos_;
        advance(prefix + 1);
        for (;;) {
            if (at_end()) return fail("unterminated string literal", where);
            const char c = peek();
            // A backslash takes the next byte with it, so `\"` does not end the string. If a
            // multi-byte character follows, the loop passes its remaining bytes one at a time;
            // none of them can equal a quote or a backslash.
            advance(c == '\\' ? 2 : 1);
            if (c == '"') break;
        }
        skip_suffix();
        return push_literal(start, where);
    }

    // raw string -> prefix 'r' '#'{n} '"' any* '"' '#'{n} suffix?
    bool lex_raw_string(std::size_t prefix, std::size_t hashes) {
        const LineColumn where = here();
        const std::size_t start = pos_;
        // The first byte after the opening quote. In `r##"x"##` it is offset 1 + 2 + 1 = 4, the
        // closing `"##` is found at 5, and the cursor ends at 5 + 3 = 8. A quote followed by fewer
        // hashes does not match and stays in the text.
        const std::size_t body = pos_ + prefix + hashes + 1;
        const std::string closing = "\"" + std::string(hashes, '#');
        const std::size_t close = source_.find(closing, body);
        if (close == std::string_view::npos) {
            return fail("unterminated raw string literal", where);
        }
        // Goes through advance() because the body may span lines, which the line count must
        // follow.
        advance(close + closing.size() - pos_);
        skip_suffix();
        return push_literal(start, where);
    }

    // char -> prefix? '\'' (char | '\' escape) '\'' suffix?
    bool lex_char_literal(std::size_t prefix) {
        const LineColumn where = here();
        const std::size_t start = pos_;
        advance(prefix + 1);
        if (peek() == '\\') {
            advance(2);
            while (!at_end() && peek() != '\'' && peek() != '\n') advance();
        } else if (!at_end() && peek() != '\n') {
            std::size_t length = 0;
            peek_char(0, &length);
            advance(length);
        }
        if (peek() != '\'') return fail("unterminated character literal", where);
        advance();
        skip_suffix();
        return push_literal(start, where);
    }

    // A quote opens a char literal ('a', '\n') or a lifetime ('a, 'r#a).
    bool lex_quote() {
        // A backslash cannot begin a lifetime, so this settles the matter at once.
        if (peek(1) == '\\') return lex_char_literal(0);
        std::size_t length = 0;
        const char32_t first = peek_char(1, &length);
        // A quote right after one code point makes it a char literal: `'a'` is one, while `'a,`
        // goes on as a lifetime. `length` is in bytes, so for 'é' the closing quote is looked for
        // at offset 3.
        if (length > 0 && first != '\'' && peek(1 + length) == '\'') return lex_char_literal(0);
        const bool raw = peek(1) == 'r' && peek(2) == '#' && ident_starts_at(3);
        if (!raw && !ident_starts_at(1)) return fail("unterminated character literal", here());
        const LineColumn quote = here();
        advance();
        const LineColumn name_where = here();
        const std::size_t name_start = pos_;
        if (raw) advance(2);
        skip_ident_chars();
        // Catches text such as `'ab'`, which has read like a lifetime up to its second quote.
        if (peek() == '\'') return fail("character literal may only contain one codepoint", quote);
        const std::string_view name = source_.substr(name_start, pos_ - name_start);
        // A lifetime becomes two tokens with separate spans: a Joint quote and the name. A raw
        // name keeps its `r#`.
        return push_punct('\'', Spacing::Joint, quote) && push_ident(name, name_where);
    }

    void skip_digits(bool hex) {
        while (!at_end() && (peek() == '_' || (hex ? is_hex_digit(peek()) : is_digit(peek())))) {
            advance();
        }
    }

    // An exponent `e`/`E`, an optional sign and digits with at least one decimal digit.
    bool consume_exponent() {
        if (peek() != 'e' && peek() != 'E') return false;
        // Works by lookahead alone and moves the cursor only once a digit is certain. In `2e+5`
        // the scan ends at 3 and all three characters are taken; in `1em` nothing is, and
        // skip_suffix picks up `em`.
        std::size_t at = 1;
        if (peek(at) == '+' || peek(at) == '-') ++at;
        bool digit = false;
        std::size_t end = at;
        for (; peek(end) == '_' || is_digit(peek(end)); ++end) {
            if (is_digit(peek(end))) digit = true;
        }
        if (!digit) return false;
        advance(end);
        return true;
    }

    // number -> digits ('.' digits?)? exponent? suffix? | 0x hex suffix? | 0o/0b digits suffix?
    bool lex_number() {
        const LineColumn where = here();
        const std::size_t start = pos_;
        const char base = peek(1);
        if (peek() == '0' && (base == 'x' || base == 'o' || base == 'b')) {
            // The base prefix is passed first, as its letter is no digit and would stop
            // skip_digits.
            advance(2);
            skip_digits(base == 'x');
        } else {
            skip_digits(false);
            // `1..2` is a range and `1.foo` a field or method, not a float.
            if (peek() == '.' && peek(1) != '.' && !ident_starts_at(1)) {
                advance();
                if (is_digit(peek())) {
                    skip_digits(false);
                    consume_exponent();
                }
            } else {
                // Also reached for `1..2` and `1.foo`, where the next character is a dot and
                // nothing is taken. The result can be ignored because a rejected exponent is left
                // for the suffix.
                consume_exponent();
            }
        }
        skip_suffix();
        return push_literal(start, where);
    }

    // --- identifiers and punctuation ------------------------------------------------

    bool lex_ident() {
        const LineColumn where = here();
        const std::size_t start = pos_;
        // '#' does not continue an identifier, so the raw prefix has to be passed by hand. It
        // stays in the token's text, which begins at `start`.
        if (peek() == 'r' && peek(1) == '#' && ident_starts_at(2)) advance(2);
        skip_ident_chars();
        return push_ident(source_.substr(start, pos_ - start), where);
    }

    // Joint when the next character is punctuation too (not the start of a comment).
    bool lex_punct() {
        const LineColumn where = here();
        const char c = peek();
        advance();
        // Looks at what follows the character just taken. `->` gives a Joint '-' and then '>',
        // whose own spacing depends on what comes next; the '+' in `+// x` is Alone, since the
        // slash opens a comment.
        const bool comment = peek() == '/' && (peek(1) == '/' || peek(1) == '*');
        const Spacing spacing = is_punct_char(peek()) && !comment ? Spacing::Joint : Spacing::Alone;
        return push_punct(c, spacing, where);
    }

    // A view, not a copy: the source text must outlive the run.
    std::string_view source_;
    SourceMap* map_;
    std::optional<Span> fixed_span_;
    std::size_t pos_ = 0;
    std::uint32_t line_ = 1;
    std::uint32_t column_ = 1;
    Span next_span_ = first_input_span;
    // Innermost opener last. It must be empty when the source ends, or lex_all fails.
    std::vector<Open> open_;
    TokenStream out_;
    std::string error_;
    LineColumn error_where_;
};

}  // namespace

std::optional<TokenStream> lex(std::string_view source, SourceMap* map, LexError* error) {
    return Lexer(source, map, std::nullopt).run(error);
}

// Passes no map, since one shared span could not tell positions apart. Errors still carry a line
// and column within `source`, because the cursor tracks them either way.
std::optional<TokenStream> lex_with_span(std::string_view source, Span span, LexError* error) {
    return Lexer(source, nullptr, span).run(error);
}

}  // namespace proselabel::tokens
