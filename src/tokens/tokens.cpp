// The token-tree model: value types, string-literal values and quasi-quotation.
//
// A TokenStream owns a vector of trees, and a group tree owns a nested stream, so a
// deep stream is a deep chain of vectors. Destruction and copying walk that chain with
// an explicit worklist instead of the call stack: destruction moves every nested vector
// into the worklist before it lets a tree go, and copying keeps a stack of (source,
// destination, position) frames. String-literal values are decoded on demand from the
// literal's source text with the escape rules of the Rust language. A Template lexes its
// source once; expanding it walks those tokens and splices in the values named by
// `#name`.
#include "tokens/tokens.hpp"

#include <cstdlib>  // std::abort

namespace proselabel::tokens {

// ---------------------------------------------------------------------------------
// Character classes.

namespace detail {

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
    if (pos >= text.size()) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return static_cast<char32_t>(lead);
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - pos < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    pos += length;
    return value;
}

namespace {

// Non-ASCII code points that are white space, punctuation or symbols rather than
// letters; everything else above ASCII counts as a letter.
bool is_non_letter(char32_t c) {
    if (c >= 0x80 && c <= 0xBF) return c != 0xAA && c != 0xB5 && c != 0xBA;
    if (c == 0xD7 || c == 0xF7) return true;
    if (c == 0x061C || c == 0x180E || c == 0xFEFF) return true;  // invisible format marks
    if (c >= 0x2000 && c <= 0x206F) return true;  // general punctuation, spaces, marks
    if (c >= 0x2190 && c <= 0x2BFF) return true;  // arrows, math, technical, box, symbols
    if (c >= 0x2E00 && c <= 0x2E7F) return true;  // supplemental punctuation
    if (c >= 0x3000 && c <= 0x3004) return true;  // ideographic space and marks
    if (c >= 0x3008 && c <= 0x3020) return true;  // CJK brackets
    if (c >= 0xFE10 && c <= 0xFE1F) return true;  // vertical forms
    if (c >= 0xFE30 && c <= 0xFE6F) return true;  // compatibility and small forms
    if (c >= 0xFF00 && c <= 0xFF0F) return true;  // fullwidth punctuation
    if (c >= 0xFF1A && c <= 0xFF20) return true;
    if (c >= 0xFF3B && c <= 0xFF40 && c != 0xFF3F) return true;
    if (c >= 0xFF5B && c <= 0xFF65) return true;
    if (c >= 0xFFF0 && c <= 0xFFFF) return true;    // specials
    if (c >= 0x1F000 && c <= 0x1FAFF) return true;  // emoji and pictographs
    if (c >= 0xE000 && c <= 0xF8FF) return true;    // private use
    return c >= 0xF0000;                            // private use planes
}

// Combining marks extend the letter before them and so cannot begin an identifier.
bool is_combining_mark(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE20 && c <= 0xFE2F);
}

}  // namespace

bool is_ident_start(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    return !is_non_letter(c) && !is_combining_mark(c);
}

bool is_ident_continue(char32_t c) {
    if (c < 0x80) return is_ident_start(c) || (c >= '0' && c <= '9');
    return !is_non_letter(c) || is_combining_mark(c);
}

bool is_identifier(std::string_view text) {
    std::size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        const auto c = decode_utf8(text, pos);
        if (!c || !(first ? is_ident_start(*c) : is_ident_continue(*c))) return false;
        first = false;
    }
    return !first;
}

}  // namespace detail

// ---------------------------------------------------------------------------------
// Identifiers.

Ident::Ident(std::string_view text, Span span_in) : span(span_in) {
    if (text.size() > 2 && text.substr(0, 2) == "r#") {
        name = std::string(text.substr(2));
        raw = true;
    } else {
        name = std::string(text);
    }
}

Ident Ident::from_parts(std::string name, bool raw, Span span) {
    Ident ident;
    ident.name = std::move(name);
    ident.raw = raw;
    ident.span = span;
    return ident;
}

std::string Ident::text() const { return raw ? "r#" + name : name; }

// ---------------------------------------------------------------------------------
// String literals.

namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Where a string literal's parts lie in its text; `closed` is false for text that is
// no normal or raw string literal at all.
struct StringParts {
    bool closed = false;
    bool raw = false;
    std::size_t body_begin = 0;
    std::size_t body_end = 0;
    std::size_t suffix_begin = 0;
};

StringParts split_string(std::string_view text) {
    StringParts parts;
    if (!text.empty() && text[0] == '"') {
        // The closing quote is the first one not escaped by a backslash.
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i] == '\\') {
                ++i;
            } else if (text[i] == '"') {
                parts.closed = true;
                parts.body_begin = 1;
                parts.body_end = i;
                parts.suffix_begin = i + 1;
                break;
            }
        }
    } else if (text.size() >= 2 && text[0] == 'r' && (text[1] == '"' || text[1] == '#')) {
        std::size_t hashes = 1;
        while (hashes < text.size() && text[hashes] == '#') ++hashes;
        hashes -= 1;
        const std::size_t open = 1 + hashes;
        if (open >= text.size() || text[open] != '"') return parts;
        const std::string closing = "\"" + std::string(hashes, '#');
        const std::size_t close = text.find(closing, open + 1);
        if (close == std::string_view::npos) return parts;
        parts.closed = true;
        parts.raw = true;
        parts.body_begin = open + 1;
        parts.body_end = close;
        parts.suffix_begin = close + closing.size();
    }
    return parts;
}

bool valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!detail::decode_utf8(text, pos)) return false;
    }
    return true;
}

bool valid_suffix(std::string_view suffix) {
    return suffix.empty() || detail::is_identifier(suffix);
}

// Decodes `\u{...}` starting after the `u`; advances `i` past the closing brace.
std::optional<char32_t> unicode_escape(std::string_view body, std::size_t& i) {
    if (i >= body.size() || body[i] != '{') return std::nullopt;
    ++i;
    char32_t value = 0;
    int digits = 0;
    for (; i < body.size() && body[i] != '}'; ++i) {
        if (body[i] == '_') {
            if (digits == 0) return std::nullopt;
            continue;
        }
        const int d = hex_digit(body[i]);
        if (d < 0 || ++digits > 6) return std::nullopt;
        value = value * 16 + static_cast<char32_t>(d);
    }
    if (i >= body.size() || digits == 0) return std::nullopt;
    ++i;
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return value;
}

bool is_continuation_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<std::string> unescape(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    std::size_t i = 0;
    while (i < body.size()) {
        const char c = body[i];
        if (c == '\r') {
            // Source files hand CRLF over as LF; a CR on its own is not allowed.
            if (i + 1 >= body.size() || body[i + 1] != '\n') return std::nullopt;
            out += '\n';
            i += 2;
            continue;
        }
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        if (++i >= body.size()) return std::nullopt;
        const char e = body[i++];
        switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '\\': out += '\\'; break;
            case '0': out += '\0'; break;
            case '\'': out += '\''; break;
            case '"': out += '"'; break;
            case 'x': {
                if (body.size() - i < 2) return std::nullopt;
                const int hi = hex_digit(body[i]);
                const int lo = hex_digit(body[i + 1]);
                if (hi < 0 || lo < 0 || hi > 7) return std::nullopt;
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            case 'u': {
                const auto value = unicode_escape(body, i);
                if (!value) return std::nullopt;
                append_utf8(out, *value);
                break;
            }
            case '\r':
                if (i >= body.size() || body[i] != '\n') return std::nullopt;
                [[fallthrough]];
            case '\n':
                while (i < body.size() && is_continuation_space(body[i])) ++i;
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

// rustc denies literals that change the text direction unescaped.
bool is_direction_control(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// `\u{..}` with the code point in lower-case hex, without leading zeros.
void append_unicode_escape(std::string& out, char32_t c) {
    static const char digits[] = "0123456789abcdef";
    char hex[8];
    std::size_t n = 0;
    do {
        hex[n++] = digits[c & 0xF];
        c >>= 4;
    } while (c != 0);
    out += "\\u{";
    while (n > 0) out += hex[--n];
    out += '}';
}

}  // namespace

Literal Literal::string(std::string_view value, Span span) {
    Literal literal;
    literal.span = span;
    std::string& out = literal.text;
    out.reserve(value.size() + 2);
    out += '"';
    std::size_t pos = 0;
    while (pos < value.size()) {
        const std::size_t start = pos;
        const auto c = detail::decode_utf8(value, pos);
        if (!c) {
            // A literal must be valid UTF-8; a malformed byte becomes U+FFFD.
            out += "\xEF\xBF\xBD";
            pos = start + 1;
            continue;
        }
        switch (*c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (*c < 0x20 || *c == 0x7F || is_direction_control(*c)) {
                    append_unicode_escape(out, *c);
                } else {
                    out.append(value.substr(start, pos - start));
                }
        }
    }
    out += '"';
    return literal;
}

std::optional<std::string> Literal::string_value() const {
    const StringParts parts = split_string(text);
    // Source text is UTF-8, so a literal that is not cannot have come from the compiler.
    if (!parts.closed || !valid_utf8(text)) return std::nullopt;
    const std::string_view view(text);
    if (!valid_suffix(view.substr(parts.suffix_begin))) return std::nullopt;
    const std::string_view body = view.substr(parts.body_begin, parts.body_end - parts.body_begin);
    if (!parts.raw) return unescape(body);
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r') {
            if (i + 1 >= body.size() || body[i + 1] != '\n') return std::nullopt;
            continue;
        }
        out += body[i];
    }
    return out;
}

bool Literal::is_raw_string() const {
    return split_string(text).raw && string_value().has_value();
}

std::string_view Literal::suffix() const {
    const StringParts parts = split_string(text);
    if (!parts.closed) return {};
    const std::string_view suffix = std::string_view(text).substr(parts.suffix_begin);
    return valid_suffix(suffix) ? suffix : std::string_view();
}

// ---------------------------------------------------------------------------------
// Trees and streams.

TokenTree::TokenTree(Ident ident)
    : kind_(TokenKind::Ident), raw_(ident.raw), span_(ident.span), text_(std::move(ident.name)) {}

TokenTree::TokenTree(Punct punct)
    : kind_(TokenKind::Punct), ch_(punct.ch), spacing_(punct.spacing), span_(punct.span) {}

TokenTree::TokenTree(Literal literal)
    : kind_(TokenKind::Literal), span_(literal.span), text_(std::move(literal.text)) {}

TokenTree::TokenTree(Group group)
    : kind_(TokenKind::Group),
      delimiter_(group.delimiter),
      span_(group.span),
      stream_(std::move(group.stream)) {}

bool TokenTree::is_ident(std::string_view text) const {
    if (kind_ != TokenKind::Ident) return false;
    if (raw_) return text.size() == text_.size() + 2 && text.substr(0, 2) == "r#" && text.substr(2) == text_;
    return text == text_;
}

std::string TokenTree::ident_text() const { return raw_ ? "r#" + text_ : text_; }

TokenStream::TokenStream(const TokenStream& other) {
    if (other.trees_.empty()) return;
    struct Frame {
        const TokenStream* source;
        TokenStream* target;
        std::size_t next;
    };
    std::vector<Frame> frames{{&other, this, 0}};
    trees_.reserve(other.trees_.size());
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next == frame.source->trees_.size()) {
            frames.pop_back();
            continue;
        }
        const TokenTree& from = frame.source->trees_[frame.next++];
        // Copy the tree without its stream, which gets a frame of its own; the target
        // vector only grows again once that frame is done, so the pointer stays valid.
        TokenTree copy(Punct{});
        copy.kind_ = from.kind_;
        copy.raw_ = from.raw_;
        copy.ch_ = from.ch_;
        copy.spacing_ = from.spacing_;
        copy.delimiter_ = from.delimiter_;
        copy.span_ = from.span_;
        copy.text_ = from.text_;
        TokenStream* target = frame.target;
        target->trees_.push_back(std::move(copy));
        if (!from.stream_.trees_.empty()) {
            TokenStream* child = &target->trees_.back().stream_;
            child->trees_.reserve(from.stream_.trees_.size());
            frames.push_back(Frame{&from.stream_, child, 0});
        }
    }
}

TokenStream::TokenStream(TokenStream&& other) noexcept : trees_(std::move(other.trees_)) {
    other.trees_.clear();
}

TokenStream& TokenStream::operator=(const TokenStream& other) {
    if (this != &other) {
        TokenStream copy(other);
        trees_.swap(copy.trees_);
    }
    return *this;
}

TokenStream& TokenStream::operator=(TokenStream&& other) noexcept {
    if (this != &other) {
        // The old trees end up in `old`, whose destructor takes them apart iteratively.
        TokenStream old(std::move(*this));
        trees_ = std::move(other.trees_);
        other.trees_.clear();
    }
    return *this;
}

TokenStream::~TokenStream() {
    std::vector<std::vector<TokenTree>> work;
    for (TokenTree& tree : trees_) {
        if (!tree.stream_.trees_.empty()) work.push_back(std::move(tree.stream_.trees_));
    }
    while (!work.empty()) {
        std::vector<TokenTree> trees = std::move(work.back());
        work.pop_back();
        for (TokenTree& tree : trees) {
            if (!tree.stream_.trees_.empty()) work.push_back(std::move(tree.stream_.trees_));
        }
        // `trees` now holds only trees with empty streams and dies without recursing.
    }
}

void TokenStream::push(TokenTree tree) { trees_.push_back(std::move(tree)); }

void TokenStream::reserve(std::size_t capacity) { trees_.reserve(capacity); }

void TokenStream::extend(const TokenStream& other) {
    if (&other == this) {
        const TokenStream copy(other);
        extend(copy);
        return;
    }
    trees_.reserve(trees_.size() + other.trees_.size());
    for (const TokenTree& tree : other.trees_) trees_.push_back(tree);
}

void TokenStream::extend(TokenStream&& other) {
    if (&other == this) {
        const TokenStream copy(other);
        extend(copy);
        return;
    }
    if (trees_.empty()) {
        trees_.swap(other.trees_);
        return;
    }
    trees_.reserve(trees_.size() + other.trees_.size());
    for (TokenTree& tree : other.trees_) trees_.push_back(std::move(tree));
    other.trees_.clear();
}

bool TokenStream::empty() const { return trees_.empty(); }
std::size_t TokenStream::size() const { return trees_.size(); }
const TokenTree& TokenStream::operator[](std::size_t i) const { return trees_[i]; }
TokenTree& TokenStream::operator[](std::size_t i) { return trees_[i]; }
const TokenTree* TokenStream::begin() const { return trees_.data(); }
const TokenTree* TokenStream::end() const { return trees_.data() + trees_.size(); }
TokenTree* TokenStream::begin() { return trees_.data(); }
TokenTree* TokenStream::end() { return trees_.data() + trees_.size(); }
const TokenTree& TokenStream::back() const { return trees_.back(); }

std::size_t nesting_depth(const TokenStream& stream, std::size_t limit) {
    struct Frame {
        const TokenTree* next;
        const TokenTree* end;
    };
    std::vector<Frame> frames{{stream.begin(), stream.end()}};
    std::size_t deepest = 0;
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next == frame.end) {
            frames.pop_back();
            continue;
        }
        const TokenTree& tree = *frame.next++;
        if (!tree.is_group()) continue;
        // `frames` holds the top level plus one frame per enclosing group.
        const std::size_t depth = frames.size();
        if (depth > deepest) deepest = depth;
        if (deepest > limit) return limit + 1;
        frames.push_back(Frame{tree.stream().begin(), tree.stream().end()});
    }
    return deepest;
}

// ---------------------------------------------------------------------------------
// Quasi-quotation.

namespace {

const Interpolation* find_value(std::initializer_list<Interpolation> values, std::string_view name) {
    for (const Interpolation& value : values) {
        if (value.name() == name) return &value;
    }
    return nullptr;
}

// Recursion is bounded by the nesting of the template's own source text.
void expand_into(TokenStream& out, const TokenStream& tokens,
                 std::initializer_list<Interpolation> values) {
    const std::size_t count = tokens.size();
    // Only a fresh stream: an exact reserve on a growing one would defeat the vector's
    // doubling and make repeated expansions into it quadratic.
    if (out.empty()) out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const TokenTree& tree = tokens[i];
        if (tree.is_punct('#') && i + 1 < count && tokens[i + 1].is_ident()) {
            const Interpolation* value = find_value(values, tokens[i + 1].ident_name());
            // A placeholder without a value is a bug in the calling code, not in the input.
            if (value == nullptr) std::abort();
            value->emit_into(out);
            ++i;
        } else if (tree.is_group()) {
            Group group;
            group.delimiter = tree.delimiter();
            group.span = tree.span();
            expand_into(group.stream, tree.stream(), values);
            out.push(TokenTree(std::move(group)));
        } else {
            out.push(tree);
        }
    }
}

}  // namespace

void Interpolation::emit_into(TokenStream& out) const {
    if (!movable_) {
        emit_(value_, out);
        return;
    }
    // A second use would silently emit nothing: a bug in the calling code.
    if (moved_) std::abort();
    moved_ = true;
    out.extend(std::move(*movable_));
}

Template::Template(std::string_view source) : tokens_(parse_fixed(source)) {}

void Template::expand(TokenStream& out, std::initializer_list<Interpolation> values) const {
    expand_into(out, tokens_, values);
}

TokenStream Template::expand(std::initializer_list<Interpolation> values) const {
    TokenStream out;
    expand_into(out, tokens_, values);
    return out;
}

TokenStream parse_fixed(std::string_view source) {
    auto stream = lex_with_span(source, call_site);
    if (!stream) std::abort();
    return std::move(*stream);
}

}  // namespace proselabel::tokens
