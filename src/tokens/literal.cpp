// String-literal values, decoded on demand from the literal's source text.
//
// A literal is first split into its parts (prefix, body, suffix) without decoding;
// the body of a normal string is then unescaped with every escape of the language
// (`\x`, `\u{...}`, the backslash-newline continuation, CRLF folded to LF), and the
// body of a raw string is taken as it is, CRLF folded likewise. Text that is not
// valid UTF-8, has a suffix that is no identifier, or has a malformed escape has no
// value. The reverse direction writes a value as a normal string literal, escaping
// what the compiler would refuse or mangle.
#include <cstdint>  // uint64_t
#include <cstring>  // memcpy

#include "tokens/tokens.hpp"

namespace proselabel::tokens {

namespace {

void append_utf8(String& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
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

// Eight bytes at a time: whether any byte of `word` is zero, and `byte` in every byte.
bool has_zero_byte(std::uint64_t word) {
    return ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0;
}
std::uint64_t broadcast(char byte) { return 0x0101010101010101ull * static_cast<unsigned char>(byte); }

// The length of the run at the start of `text` that holds neither `a` nor `b`; plain
// text, most of a message, is passed over a word at a time.
std::size_t plain_run(Str text, char a, char b) {
    const std::uint64_t wa = broadcast(a);
    const std::uint64_t wb = broadcast(b);
    std::size_t n = 0;
    for (; text.size() - n >= 8; n += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + n, 8);
        if (has_zero_byte(word ^ wa) || has_zero_byte(word ^ wb)) break;
    }
    while (n < text.size() && text[n] != a && text[n] != b) ++n;
    return n;
}

StringParts split_normal_string(Str text) {
    StringParts parts;
    // The closing quote is the first one not escaped by a backslash.
    std::size_t i = 1;
    while (i < text.size()) {
        i += plain_run(text.substr(i), '\\', '"');
        if (i >= text.size()) break;
        if (text[i] == '\\') {
            i += 2;
            continue;
        }
        parts.closed = true;
        parts.body_begin = 1;
        parts.body_end = i;
        parts.suffix_begin = i + 1;
        break;
    }
    return parts;
}

// The closing quote is the first `"` followed by as many `#` as the opening had.
StringParts split_raw_string(Str text) {
    StringParts parts;
    std::size_t hashes = 0;
    while (1 + hashes < text.size() && text[1 + hashes] == '#') ++hashes;
    const std::size_t open = 1 + hashes;
    if (open >= text.size() || text[open] != '"') return parts;
    for (std::size_t close = open + 1; close < text.size(); ++close) {
        if (text[close] != '"') continue;
        std::size_t run = 0;
        while (run < hashes && close + 1 + run < text.size() && text[close + 1 + run] == '#') ++run;
        if (run < hashes) continue;
        parts.closed = true;
        parts.raw = true;
        parts.body_begin = open + 1;
        parts.body_end = close;
        parts.suffix_begin = close + 1 + hashes;
        break;
    }
    return parts;
}

StringParts split_string(Str text) {
    if (!text.empty() && text[0] == '"') return split_normal_string(text);
    if (text.size() >= 2 && text[0] == 'r' && (text[1] == '"' || text[1] == '#')) {
        return split_raw_string(text);
    }
    return {};
}

bool valid_utf8(Str text) {
    // An ASCII start, most often all of it, is passed over a word at a time.
    std::size_t pos = 0;
    for (; text.size() - pos >= 8; pos += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + pos, 8);
        if (word & 0x8080808080808080ull) break;
    }
    char32_t c = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
        } else if (!decode_utf8(text, pos, c)) {
            return false;
        }
    }
    return true;
}

bool valid_suffix(Str suffix) { return suffix.empty() || is_identifier(suffix); }

// Decodes `\u{...}` starting after the `u`; advances `i` past the closing brace.
bool parse_unicode_escape(Str body, std::size_t& i, char32_t& out) {
    if (i >= body.size() || body[i] != '{') return false;
    ++i;
    char32_t value = 0;
    int digits = 0;
    for (; i < body.size() && body[i] != '}'; ++i) {
        if (body[i] == '_') {
            if (digits == 0) return false;
            continue;
        }
        const int d = hex_digit(body[i]);
        if (d < 0 || ++digits > 6) return false;
        value = value * 16 + static_cast<char32_t>(d);
    }
    if (i >= body.size() || digits == 0) return false;
    ++i;
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    out = value;
    return true;
}

// `\x` takes two hex digits of an ASCII value.
bool parse_byte_escape(Str body, std::size_t& i, String& out) {
    if (body.size() - i < 2) return false;
    const int hi = hex_digit(body[i]);
    const int lo = hex_digit(body[i + 1]);
    if (hi < 0 || lo < 0 || hi > 7) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
    return true;
}

bool is_continuation_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The escape after a backslash at `body[i - 1]`; advances `i` past it.
bool parse_escape(Str body, std::size_t& i, String& out) {
    if (i >= body.size()) return false;
    const char e = body[i++];
    switch (e) {
        case 'n': out.push_back('\n'); return true;
        case 'r': out.push_back('\r'); return true;
        case 't': out.push_back('\t'); return true;
        case '\\': out.push_back('\\'); return true;
        case '0': out.push_back('\0'); return true;
        case '\'': out.push_back('\''); return true;
        case '"': out.push_back('"'); return true;
        case 'x': return parse_byte_escape(body, i, out);
        case 'u': {
            char32_t value = 0;
            if (!parse_unicode_escape(body, i, value)) return false;
            append_utf8(out, value);
            return true;
        }
        case '\r':
            if (i >= body.size() || body[i] != '\n') return false;
            [[fallthrough]];
        case '\n':
            while (i < body.size() && is_continuation_space(body[i])) ++i;
            return true;
        default:
            return false;
    }
}

bool unescape(Str body, String& out) {
    std::size_t i = 0;
    while (i < body.size()) {
        // Bytes that stand for themselves go over in runs.
        const std::size_t run = plain_run(body.substr(i), '\\', '\r');
        out.append(body.substr(i, run));
        i += run;
        if (i >= body.size()) break;
        const char c = body[i];
        if (c == '\r') {
            // Source files hand CRLF over as LF; a CR on its own is not allowed.
            if (i + 1 >= body.size() || body[i + 1] != '\n') return false;
            out.push_back('\n');
            i += 2;
        } else if (c == '\\') {
            ++i;
            if (!parse_escape(body, i, out)) return false;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return true;
}

bool copy_raw(Str body, String& out) {
    for (std::size_t i = 0; i < body.size(); ++i) {
        const std::size_t run = plain_run(body.substr(i), '\r', '\r');
        out.append(body.substr(i, run));
        i += run;
        if (i >= body.size()) break;
        // A CR is dropped before the LF it must precede.
        if (i + 1 >= body.size() || body[i + 1] != '\n') return false;
    }
    return true;
}

bool is_plain_ascii(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F && c != '"' && c != '\\';
}

// rustc denies literals that change the text direction unescaped.
bool is_direction_control(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// `\u{..}` with the code point in lower-case hex, without leading zeros.
void append_unicode_escape(String& out, char32_t c) {
    static const char digits[] = "0123456789abcdef";
    char hex[8];
    std::size_t n = 0;
    do {
        hex[n++] = digits[c & 0xF];
        c >>= 4;
    } while (c != 0);
    out.append("\\u{");
    while (n > 0) out.push_back(hex[--n]);
    out.push_back('}');
}

}  // namespace

bool string_value(Str text, String& out) {
    const StringParts parts = split_string(text);
    // Source text is UTF-8, so a literal that is not cannot have come from the compiler.
    if (!parts.closed || !valid_utf8(text)) return false;
    if (!valid_suffix(text.substr(parts.suffix_begin))) return false;
    const Str body = text.substr(parts.body_begin, parts.body_end - parts.body_begin);
    out.reserve(static_cast<std::size_t>(out.size()) + body.size());
    return parts.raw ? copy_raw(body, out) : unescape(body, out);
}

bool is_string_literal(Str text) {
    // A body without backslashes or CRs is its own value, so checking it needs no copy.
    const StringParts parts = split_string(text);
    const Str body = text.substr(parts.body_begin, parts.body_end - parts.body_begin);
    if (parts.closed && plain_run(body, '\\', '\r') == body.size()) {
        return valid_utf8(text) && valid_suffix(text.substr(parts.suffix_begin));
    }
    String scratch;
    return string_value(text, scratch);
}

bool is_raw_string_literal(Str text) {
    return split_string(text).raw && is_string_literal(text);
}

Str literal_suffix(Str text) {
    const StringParts parts = split_string(text);
    if (!parts.closed) return Str();
    const Str suffix = text.substr(parts.suffix_begin);
    return valid_suffix(suffix) ? suffix : Str();
}

void escape_string(Str value, String& out) {
    out.reserve(static_cast<std::size_t>(out.size()) + value.size() + 2);
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < value.size()) {
        // Printable ASCII other than `"` and `\` stands for itself and goes over in runs.
        std::size_t run = pos;
        while (run < value.size() && is_plain_ascii(value[run])) ++run;
        if (run > pos) {
            out.append(value.substr(pos, run - pos));
            pos = run;
            continue;
        }
        const std::size_t start = pos;
        char32_t c = 0;
        if (!decode_utf8(value, pos, c)) {
            // A literal must be valid UTF-8; a malformed byte becomes U+FFFD.
            out.append("\xEF\xBF\xBD");
            pos = start + 1;
            continue;
        }
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            case '\0': out.append("\\0"); break;
            default:
                if (c < 0x20 || c == 0x7F || is_direction_control(c)) {
                    append_unicode_escape(out, c);
                } else {
                    out.append(value.substr(start, pos - start));
                }
        }
    }
    out.push_back('"');
}

}  // namespace proselabel::tokens
