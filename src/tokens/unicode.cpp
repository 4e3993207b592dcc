// Character classes over UTF-8 text. Decoding reads one sequence at a time and refuses
// overlong forms, surrogates and truncated tails, so every caller sees either a scalar
// value or a clean failure. Identifier classes are ASCII exactly and, above ASCII, an
// approximation of XID: every code point counts as a letter except the known blocks of
// spaces, punctuation, symbols and private use; combining marks may continue an
// identifier but not start one. White space is Unicode's White_Space property.
#include "tokens/tokens.hpp"

namespace proselabel::tokens {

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

bool decode_utf8(Str text, std::size_t& pos, char32_t& out) {
    if (pos >= text.size()) return false;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        out = static_cast<char32_t>(lead);
        return true;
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
        return false;
    }
    if (text.size() - pos < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) return false;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    pos += length;
    out = value;
    return true;
}

bool is_ident_start(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    return !is_non_letter(c) && !is_combining_mark(c);
}

bool is_ident_continue(char32_t c) {
    if (c < 0x80) return is_ident_start(c) || (c >= '0' && c <= '9');
    return !is_non_letter(c) || is_combining_mark(c);
}

bool is_identifier(Str text) {
    std::size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        char32_t c = 0;
        if (!decode_utf8(text, pos, c) || !(first ? is_ident_start(c) : is_ident_continue(c))) {
            return false;
        }
        first = false;
    }
    return !first;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace proselabel::tokens
