//! `#[derive(Display)]` implements [`core::fmt::Display`] for a struct or an enum from its
//! doc comments: the message of a struct is its doc comment, and each variant of an enum
//! has its own. `{0}` or `{name}` in a message print the value's fields.
//!
//! ```
//! use proselabel::Display;
//!
//! /// cannot read {path}: {reason}
//! #[derive(Debug, Display)]
//! struct ReadError {
//!     path: String,
//!     reason: std::io::Error,
//! }
//!
//! // The derive writes Display only; an error type adds the trait itself.
//! impl std::error::Error for ReadError {}
//!
//! #[derive(Display)]
//! enum Shape {
//!     /// a circle of radius {0}
//!     Circle(f64),
//!     /// a {width}x{height} rectangle
//!     Rectangle { width: u32, height: u32 },
//!     /// nothing
//!     Empty,
//! }
//!
//! assert_eq!(Shape::Circle(1.5).to_string(), "a circle of radius 1.5");
//! assert_eq!(Shape::Rectangle { width: 3, height: 4 }.to_string(), "a 3x4 rectangle");
//! assert_eq!(Shape::Empty.to_string(), "nothing");
//! ```
//!
//! Each line of a doc comment is trimmed and loses its leading `*`s, so `///` and
//! `/** */` read the same; `#[doc = "..."]` with a string literal works too. In a message,
//! `{0:?}` or `{name:?}` print a field with `Debug`, whatever follows the index or name is
//! an ordinary formatting option (`{name:>8}`, `{0:#x}`), and `{{` and `}}` are braces.
//!
//! # Attributes
//!
//! - `#[proselabel("...")]` on a type or a variant gives the message directly; the doc
//!   comment is then not read.
//! - `#[ignore_extra_doc_attributes]` on the type lets it and its variants have doc
//!   comments of several `///` lines; only the first line becomes the message. Without it,
//!   a second line is an error.
//! - `#[prefix_enum_doc_attributes]` on an enum writes the enum's own message, `": "`, then
//!   the variant's message; the enum must then have a message of its own.
//!
//! A type parameter that has no trait bound at all gets a `Display` bound on the generated
//! impl; one that has any bound (`?Sized` included) gets none.
//!
//! # What it does not do
//!
//! - Unions are not supported (a compile error).
//! - A struct without a doc comment or `proselabel` attribute gets no `Display` impl and no
//!   error. In an enum, every variant needs a message once any variant has one.
//! - Any `doc` attribute counts as a message, so `#[doc(hidden)]`,
//!   `#[doc = include_str!(...)]` or `#[doc = concat!(...)]` on a type or a variant stops
//!   the derive with "not implemented" unless `#[proselabel("...")]` gives the message;
//!   beside a `///` line it counts as a second doc line.
//! - The generated `let` binds fields by reference, so a `#[repr(packed)]` type with
//!   unaligned fields does not compile.
//! - Only `{index}` and `{name}` of the type's own fields are references: not `{self.x}`,
//!   `{len()}`, `{}` or `{:?}`. A message with a reference that cannot be read is passed
//!   to `write!` unchanged. An index is used as written: `{00}` names `_00`.
//! - In a type that a `macro_rules!` macro declares, a `{0}` in a doc comment that the
//!   macro's caller passes in does not reach the tuple field (macro hygiene); named fields
//!   and messages written inside the macro work.
//! - Attributes on fields are never read, and there are no per-field formatting options.
//! - On the 2015 edition the derive's compile errors show as "cannot find `core` in the
//!   crate root"; `extern crate core;` at the crate root brings its own message back.
//! - The generated code calls `write!` by its bare name, so it does not compile under
//!   `#![no_implicit_prelude]` or where a local macro named `write` shadows it.
//! - The derive's logic is C++17, built with the host's C++ compiler (g++ or clang);
//!   MSVC (`cl.exe`) is not supported.

// This file only moves tokens: it encodes the compiler's tokens as bytes, with spans
// replaced by indices into a table kept here, hands them to the C++ core through its C
// entry, and rebuilds the returned bytes as tokens, mapping the indices back to spans.
// An abort of the core becomes a panic carrying its exact message, which the compiler
// reports for the failed expansion.

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};
use std::os::raw::{c_int, c_uint, c_ulonglong};

/// Writes `::core::fmt::Display` for a struct or an enum from its documentation.
///
/// The message of a struct is its doc comment; an enum gets one message per variant,
/// from each variant's doc comment. Each line of the comment is trimmed and loses its
/// leading asterisks, so `///` lines and `/** */` blocks read the same.
///
/// # Field references
///
/// Inside a message, `{0}` or `{name}` print a field with its `Display` form; whatever
/// follows the index or name stays in place, so `{0:?}` prints the field's `Debug`
/// form and `{name:>8}` pads it. `{{` and `}}` are literal braces. A reference that cannot
/// be read (such as `{}` or `{:x}`) leaves the whole message as written, without
/// arguments.
///
/// # Attributes
///
/// - `#[proselabel("...")]` on a struct or variant gives the message directly; the doc
///   comment is then not read.
/// - `#[ignore_extra_doc_attributes]` on the type allows several doc attributes (several
///   `///` lines) on it and its variants; only the first is used. Without it a second doc
///   line aborts the expansion.
/// - `#[prefix_enum_doc_attributes]` on an enum writes the enum's own message, `": "` and
///   then the variant's message; the enum's message is then required.
///
/// A type parameter without any trait bound (a `?Sized` bound counts as one) gets a
/// `Display` bound in the implementation's where clause.
///
/// A struct without a message gets no implementation. Unions, enums whose variants have
/// no messages and, where some variant has a message, a variant without one are compile
/// errors.
///
/// # Example
///
/// ```
/// use proselabel::Display;
///
/// /// cannot open {path}: {reason:?}
/// #[derive(Display)]
/// struct OpenError {
///     path: &'static str,
///     reason: &'static str,
/// }
///
/// /// the parser
/// #[derive(Display)]
/// #[prefix_enum_doc_attributes]
/// enum ParseError {
///     /// unexpected end of input
///     Eof,
///     /// bad digit {0:?} at {1}
///     BadDigit(char, usize),
///     #[proselabel("line {line} is {{empty}}")]
///     Empty { line: u32 },
/// }
///
/// let e = OpenError { path: "a.txt", reason: "gone" };
/// assert_eq!(e.to_string(), "cannot open a.txt: \"gone\"");
/// assert_eq!(ParseError::Eof.to_string(), "the parser: unexpected end of input");
/// assert_eq!(ParseError::BadDigit('x', 3).to_string(), "the parser: bad digit 'x' at 3");
/// assert_eq!(ParseError::Empty { line: 7 }.to_string(), "the parser: line 7 is {empty}");
/// ```
#[proc_macro_derive(
    Display,
    attributes(ignore_extra_doc_attributes, prefix_enum_doc_attributes, proselabel)
)]
pub fn derive_error(input: TokenStream) -> TokenStream {
    // Room for a typical derive input, so that the tables seldom grow: each growth is a
    // reallocation and a copy, and unoptimised code besides.
    let mut spans = Vec::with_capacity(64);
    let bytes = encode(input, &mut spans);
    let span_limit = match u32::try_from(spans.len() + wire::FIRST_INPUT_SPAN as usize) {
        Ok(limit) => limit,
        Err(_) => panic!("proselabel: internal error: the input has too many tokens"),
    };
    let (status, reply) = call_core(&bytes, span_limit);
    match status {
        EXPANDED => match decode(&reply, &spans) {
            Ok(stream) => stream,
            Err(e) => panic!(
                "proselabel: internal error: the core returned malformed tokens: {}",
                e
            ),
        },
        ABORTED => panic!("{}", String::from_utf8_lossy(&reply)),
        BAD_INPUT => panic!(
            "proselabel: internal error: the core rejected the encoded input: {}",
            String::from_utf8_lossy(&reply)
        ),
        other => panic!(
            "proselabel: internal error: the core returned status {}",
            other
        ),
    }
}

#[repr(C)]
struct Buffer {
    data: *mut u8,
    size: c_ulonglong,
}

const EXPANDED: c_int = 0;
const ABORTED: c_int = 1;
const BAD_INPUT: c_int = 2;

extern "C" {
    fn proselabel_derive(
        input: *const u8,
        size: c_ulonglong,
        span_limit: c_uint,
        out: *mut Buffer,
    ) -> c_int;
    fn proselabel_free(buffer: Buffer);
}

// The reply is copied out and freed at once, so that no panic path can leak it.
fn call_core(input: &[u8], span_limit: u32) -> (c_int, Vec<u8>) {
    let mut out = Buffer {
        data: std::ptr::null_mut(),
        size: 0,
    };
    // SAFETY: `input` is valid for its length, `out` is a valid place for the reply, and
    // the core catches every exception before returning.
    let status = unsafe {
        proselabel_derive(
            input.as_ptr(),
            input.len() as c_ulonglong,
            span_limit,
            &mut out,
        )
    };
    if out.data.is_null() {
        return (status, Vec::new());
    }
    let size = usize::try_from(out.size);
    let reply = match size {
        // SAFETY: the core hands back `size` initialised bytes at `data`, owned by us
        // until `proselabel_free`.
        Ok(size) => Some(unsafe { std::slice::from_raw_parts(out.data, size) }.to_vec()),
        Err(_) => None,
    };
    // SAFETY: `out` came from `proselabel_derive` and is freed exactly once.
    unsafe { proselabel_free(out) };
    match reply {
        Some(reply) => (status, reply),
        None => panic!("proselabel: internal error: the core's reply does not fit in memory"),
    }
}

// Pre-order walk with an explicit stack: the nesting depth is the user's to choose.
fn encode(input: TokenStream, spans: &mut Vec<Span>) -> Vec<u8> {
    let mut out = wire::Writer::with_capacity(1024);
    let mut stack = Vec::with_capacity(8);
    stack.push(input.into_iter());
    while let Some(iter) = stack.last_mut() {
        let tree = match iter.next() {
            Some(tree) => tree,
            None => {
                stack.pop();
                if !stack.is_empty() {
                    out.close();
                }
                continue;
            }
        };
        let span = wire::FIRST_INPUT_SPAN + spans.len() as u32;
        spans.push(tree.span());
        match tree {
            TokenTree::Group(group) => {
                let delimiter = match group.delimiter() {
                    Delimiter::Parenthesis => wire::PARENTHESIS,
                    Delimiter::Brace => wire::BRACE,
                    Delimiter::Bracket => wire::BRACKET,
                    Delimiter::None => wire::INVISIBLE,
                };
                out.open(span, delimiter);
                stack.push(group.stream().into_iter());
            }
            TokenTree::Ident(ident) => out.ident(span, &ident),
            TokenTree::Punct(punct) => {
                // Every punctuation character the compiler produces is ASCII.
                let ch = punct.as_char();
                let ch = if ch.is_ascii() { ch as u8 } else { b'?' };
                out.punct(span, ch, punct.spacing() == Spacing::Joint);
            }
            TokenTree::Literal(literal) => out.literal(span, &literal),
        }
    }
    out.finish()
}

// A group being read: its delimiter and span, and the trees of the group around it,
// set aside until it closes.
struct Frame {
    delimiter: Delimiter,
    span: Span,
    outer_trees: Vec<TokenTree>,
}

// The spans a record can name, fetched once per call.
struct Spans<'a> {
    call_site: Span,
    mixed_site: Span,
    input: &'a [Span],
}

impl Spans<'_> {
    // The span a record names: the call site, the mixed site, or an input token's.
    #[inline(always)]
    fn get(&self, index: u32) -> Option<Span> {
        match index {
            wire::CALL_SITE => Some(self.call_site),
            wire::MIXED_SITE => Some(self.mixed_site),
            n => self.input.get((n - wire::FIRST_INPUT_SPAN) as usize).copied(),
        }
    }
}

// The contents of a string literal that `Literal::string` writes back unchanged: printable
// ASCII with no quote or backslash, so that nothing is escaped.
fn plain_string_contents(text: &str) -> Option<&str> {
    let bytes = text.as_bytes();
    let n = bytes.len();
    if n < 2 || bytes[0] != b'"' || bytes[n - 1] != b'"' {
        return None;
    }
    let mut i = 1;
    while i < n - 1 {
        let b = bytes[i];
        // Plain comparisons: a range's `contains` is a chain of calls unoptimised.
        #[allow(clippy::manual_range_contains)]
        let outside = b < b' ' || b > b'~';
        if outside || b == b'"' || b == b'\\' {
            return None;
        }
        i += 1;
    }
    Some(&text[1..n - 1])
}

// Rebuilds the core's tokens; groups close bottom-up on an explicit stack of the
// enclosing groups, with the innermost one's trees at hand in `trees`.
fn decode(bytes: &[u8], input_spans: &[Span]) -> Result<TokenStream, String> {
    let bad_span = |index: u32| {
        format!(
            "span {} is not in the table of {} input spans",
            index,
            input_spans.len()
        )
    };
    let spans = Spans {
        call_site: Span::call_site(),
        mixed_site: Span::mixed_site(),
        input: input_spans,
    };
    let mut enclosing: Vec<Frame> = Vec::with_capacity(8);
    let mut trees: Vec<TokenTree> = Vec::with_capacity(16);
    let mut reader = wire::Reader::new(bytes);
    loop {
        let tree = match reader.next_record() {
            wire::Record::End => break,
            wire::Record::Bad => return Err(reader.fault()),
            wire::Record::Open { span, delimiter } => {
                let span = match spans.get(span) {
                    Some(span) => span,
                    None => return Err(bad_span(span)),
                };
                let delimiter = match delimiter {
                    wire::PARENTHESIS => Delimiter::Parenthesis,
                    wire::BRACE => Delimiter::Brace,
                    wire::BRACKET => Delimiter::Bracket,
                    _ => Delimiter::None,
                };
                // Most groups of an expansion hold up to sixteen trees; this saves their
                // growth, and a larger first block costs no more to allocate.
                let outer_trees = std::mem::replace(&mut trees, Vec::with_capacity(16));
                enclosing.push(Frame {
                    delimiter,
                    span,
                    outer_trees,
                });
                continue;
            }
            wire::Record::Close => {
                let frame = match enclosing.pop() {
                    Some(frame) => frame,
                    None => return Err("a group closes that was never opened".to_string()),
                };
                let inner = std::mem::replace(&mut trees, frame.outer_trees);
                let mut group = Group::new(frame.delimiter, inner.into_iter().collect());
                group.set_span(frame.span);
                TokenTree::Group(group)
            }
            wire::Record::Ident { span, raw, name } => {
                let span = match spans.get(span) {
                    Some(span) => span,
                    None => return Err(bad_span(span)),
                };
                TokenTree::Ident(if raw {
                    Ident::new_raw(name, span)
                } else {
                    Ident::new(name, span)
                })
            }
            wire::Record::Punct { span, ch, joint } => {
                let span = match spans.get(span) {
                    Some(span) => span,
                    None => return Err(bad_span(span)),
                };
                let spacing = if joint {
                    Spacing::Joint
                } else {
                    Spacing::Alone
                };
                let mut punct = Punct::new(ch, spacing);
                punct.set_span(span);
                TokenTree::Punct(punct)
            }
            wire::Record::Literal { span, text } => {
                let span = match spans.get(span) {
                    Some(span) => span,
                    None => return Err(bad_span(span)),
                };
                let mut literal = match plain_string_contents(text) {
                    // The same literal as parsing it gives, without a call into the compiler.
                    Some(contents) => Literal::string(contents),
                    None => match text.parse::<Literal>() {
                        Ok(literal) => literal,
                        Err(_) => return Err(format!("{:?} is not a literal", text)),
                    },
                };
                literal.set_span(span);
                TokenTree::Literal(literal)
            }
        };
        trees.push(tree);
    }
    if !enclosing.is_empty() {
        return Err(format!("{} group(s) left open", enclosing.len()));
    }
    Ok(trees.into_iter().collect())
}

// The byte format shared with the core (src/tokens/wire.hpp), free of compiler types so
// that it can be tested outside a macro expansion.
//
// The bridge runs unoptimised in most builds (cargo builds proc-macros at opt-level 0),
// where every slice method, iterator, closure and `?` is a call of its own, so both
// directions use plain indexing and single pushes, with the small helpers inlined.
mod wire {
    use std::fmt::{self, Display};

    pub const CALL_SITE: u32 = 0;
    pub const MIXED_SITE: u32 = 1;
    pub const FIRST_INPUT_SPAN: u32 = 2;

    pub const PARENTHESIS: u8 = 0;
    pub const BRACE: u8 = 1;
    pub const BRACKET: u8 = 2;
    pub const INVISIBLE: u8 = 3;

    #[derive(Default)]
    pub struct Writer {
        bytes: Vec<u8>,
    }

    impl Writer {
        pub fn with_capacity(bytes: usize) -> Self {
            Writer {
                bytes: Vec::with_capacity(bytes),
            }
        }
        pub fn punct(&mut self, span: u32, ch: u8, joint: bool) {
            self.bytes.push(b'P');
            self.u32(span);
            self.bytes.push(ch);
            self.bytes.push(joint as u8);
        }
        pub fn open(&mut self, span: u32, delimiter: u8) {
            self.bytes.push(b'O');
            self.u32(span);
            self.bytes.push(delimiter);
        }
        pub fn close(&mut self) {
            self.bytes.push(b'C');
        }
        pub fn finish(self) -> Vec<u8> {
            self.bytes
        }
        #[inline(always)]
        fn u32(&mut self, value: u32) {
            self.bytes.push(value as u8);
            self.bytes.push((value >> 8) as u8);
            self.bytes.push((value >> 16) as u8);
            self.bytes.push((value >> 24) as u8);
        }
        // Overwrites the four bytes at `at` with `value`.
        #[inline(always)]
        fn patch_u32(&mut self, at: usize, value: u32) {
            self.bytes[at] = value as u8;
            self.bytes[at + 1] = (value >> 8) as u8;
            self.bytes[at + 2] = (value >> 16) as u8;
            self.bytes[at + 3] = (value >> 24) as u8;
        }
        // An identifier as its `Display` writes it (`r#name` for a raw one), straight
        // into the record: no String per token, which `to_string` would also format.
        pub fn ident(&mut self, span: u32, ident: &dyn Display) {
            self.bytes.push(b'I');
            self.u32(span);
            let flag = self.bytes.len();
            self.bytes.push(0);
            let at = self.display_text(ident);
            let len = self.bytes.len() - at;
            if len >= 2 && self.bytes[at] == b'r' && self.bytes[at + 1] == b'#' {
                self.bytes[flag] = 1;
                self.bytes.drain(at..at + 2);
                self.patch_u32(at - 4, (len - 2) as u32);
            }
        }
        pub fn literal(&mut self, span: u32, literal: &dyn Display) {
            self.bytes.push(b'L');
            self.u32(span);
            self.display_text(literal);
        }
        // A length-prefixed text written by `value`; returns where the text starts.
        fn display_text(&mut self, value: &dyn Display) -> usize {
            let prefix = self.bytes.len();
            self.u32(0);
            // Straight through `fmt::Write` below: `io::Write` on the Vec would add an
            // adapter and its error plumbing, all unoptimised here.
            if fmt::write(self, format_args!("{}", value)).is_err() {
                panic!("proselabel: internal error: a token's text did not format");
            }
            let len = (self.bytes.len() - prefix - 4) as u32;
            self.patch_u32(prefix, len);
            prefix + 4
        }
    }

    impl fmt::Write for Writer {
        fn write_str(&mut self, text: &str) -> fmt::Result {
            self.bytes.extend_from_slice(text.as_bytes());
            Ok(())
        }
    }

    #[derive(Debug, PartialEq)]
    pub enum Record<'a> {
        Ident { span: u32, raw: bool, name: &'a str },
        Punct { span: u32, ch: char, joint: bool },
        Literal { span: u32, text: &'a str },
        Open { span: u32, delimiter: u8 },
        Close,
        // The bytes are all read.
        End,
        // A malformed record; the reader stays at its first byte.
        Bad,
    }

    // Reads records by index into one slice, each in one place.
    pub struct Reader<'a> {
        bytes: &'a [u8],
        offset: usize,
    }

    #[inline(always)]
    fn u32_at(bytes: &[u8], at: usize) -> u32 {
        bytes[at] as u32
            | (bytes[at + 1] as u32) << 8
            | (bytes[at + 2] as u32) << 16
            | (bytes[at + 3] as u32) << 24
    }

    // Characters `proc_macro::Punct::new` accepts; anything else would panic there.
    #[inline(always)]
    fn is_punct_char(ch: u8) -> bool {
        matches!(
            ch,
            b'=' | b'<'
                | b'>'
                | b'!'
                | b'~'
                | b'+'
                | b'-'
                | b'*'
                | b'/'
                | b'%'
                | b'^'
                | b'&'
                | b'|'
                | b'@'
                | b'.'
                | b','
                | b';'
                | b':'
                | b'#'
                | b'$'
                | b'?'
                | b'\''
        )
    }

    impl<'a> Reader<'a> {
        pub fn new(bytes: &'a [u8]) -> Self {
            Reader { bytes, offset: 0 }
        }

        // What is wrong after `Record::Bad`.
        pub fn fault(&self) -> String {
            let tag = self.bytes.get(self.offset).copied().unwrap_or(0);
            format!("bad record {:?} at byte {}", tag as char, self.offset)
        }

        pub fn next_record(&mut self) -> Record<'a> {
            let at = self.offset;
            if at >= self.bytes.len() {
                return Record::End;
            }
            // The record and all after it: its fields are read at small fixed indices
            // into this slice rather than at `at + k` into the whole reply.
            let r: &'a [u8] = &self.bytes[at..];
            // Each arm moves past its record, so that a bad one leaves the offset on it.
            match r[0] {
                b'C' => {
                    self.offset = at + 1;
                    Record::Close
                }
                b'P' if r.len() >= 7 => {
                    let (ch, joint) = (r[5], r[6]);
                    if joint > 1 || !is_punct_char(ch) {
                        return Record::Bad;
                    }
                    self.offset = at + 7;
                    Record::Punct {
                        span: u32_at(r, 1),
                        ch: ch as char,
                        joint: joint == 1,
                    }
                }
                b'O' if r.len() >= 6 && r[5] <= INVISIBLE => {
                    self.offset = at + 6;
                    Record::Open {
                        span: u32_at(r, 1),
                        delimiter: r[5],
                    }
                }
                b'I' if r.len() >= 10 && r[5] <= 1 => match text_at(r, 6) {
                    Some(name) => {
                        self.offset = at + 10 + name.len();
                        Record::Ident {
                            span: u32_at(r, 1),
                            raw: r[5] == 1,
                            name,
                        }
                    }
                    None => Record::Bad,
                },
                b'L' if r.len() >= 9 => match text_at(r, 5) {
                    Some(text) => {
                        self.offset = at + 9 + text.len();
                        Record::Literal {
                            span: u32_at(r, 1),
                            text,
                        }
                    }
                    None => Record::Bad,
                },
                _ => Record::Bad,
            }
        }
    }

    // The UTF-8 text whose length prefix is at `at`, the prefix checked to fit.
    #[inline(always)]
    fn text_at(bytes: &[u8], at: usize) -> Option<&str> {
        let len = u32_at(bytes, at) as usize;
        if len > bytes.len() - at - 4 {
            return None;
        }
        std::str::from_utf8(&bytes[at + 4..at + 4 + len]).ok()
    }

    #[cfg(test)]
    mod tests {
        use super::*;

        fn read_all(bytes: &[u8]) -> Result<Vec<Record<'_>>, String> {
            let mut reader = Reader::new(bytes);
            let mut records = Vec::new();
            loop {
                match reader.next_record() {
                    Record::End => return Ok(records),
                    Record::Bad => return Err(reader.fault()),
                    record => records.push(record),
                }
            }
        }

        #[test]
        fn records_read_back_as_written() {
            let mut w = Writer::default();
            w.open(7, BRACE);
            w.ident(2, &"r#type");
            w.punct(0, b':', true);
            w.literal(1, &"\"a\\n\"");
            w.close();
            w.open(0xDEAD_BEEF, INVISIBLE);
            w.close();
            let bytes = w.finish();
            assert_eq!(
                read_all(&bytes).unwrap(),
                vec![
                    Record::Open {
                        span: 7,
                        delimiter: BRACE
                    },
                    Record::Ident {
                        span: 2,
                        raw: true,
                        name: "type"
                    },
                    Record::Punct {
                        span: 0,
                        ch: ':',
                        joint: true
                    },
                    Record::Literal {
                        span: 1,
                        text: "\"a\\n\""
                    },
                    Record::Close,
                    Record::Open {
                        span: 0xDEAD_BEEF,
                        delimiter: INVISIBLE
                    },
                    Record::Close,
                ]
            );
        }

        #[test]
        fn shown_texts_read_back_as_written() {
            let mut w = Writer::default();
            w.ident(3, &"r#type");
            w.ident(4, &"r");
            w.ident(5, &"r#");
            w.literal(6, &"\"r#x\"");
            let bytes = w.finish();
            assert_eq!(
                read_all(&bytes).unwrap(),
                vec![
                    Record::Ident {
                        span: 3,
                        raw: true,
                        name: "type"
                    },
                    Record::Ident {
                        span: 4,
                        raw: false,
                        name: "r"
                    },
                    Record::Ident {
                        span: 5,
                        raw: true,
                        name: ""
                    },
                    Record::Literal {
                        span: 6,
                        text: "\"r#x\""
                    },
                ]
            );
        }

        #[test]
        fn layout_is_little_endian_tag_first() {
            let mut w = Writer::default();
            w.ident(0x0102_0304, &"ab");
            w.punct(5, b'#', false);
            assert_eq!(
                w.finish(),
                [b'I', 4, 3, 2, 1, 0, 2, 0, 0, 0, b'a', b'b', b'P', 5, 0, 0, 0, b'#', 0]
            );
        }

        #[test]
        fn malformed_records_are_errors() {
            let cases: &[(&str, &[u8])] = &[
                ("unknown tag", b"X"),
                ("truncated span", &[b'P', 1, 0]),
                (
                    "truncated text",
                    &[b'L', 2, 0, 0, 0, 5, 0, 0, 0, b'"', b'"'],
                ),
                (
                    "length past the end",
                    &[b'I', 2, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF],
                ),
                (
                    "raw flag not 0 or 1",
                    &[b'I', 2, 0, 0, 0, 2, 1, 0, 0, 0, b'a'],
                ),
                ("invalid UTF-8", &[b'I', 2, 0, 0, 0, 0, 1, 0, 0, 0, 0xC3]),
                (
                    "punctuation Punct::new refuses",
                    &[b'P', 0, 0, 0, 0, b'a', 0],
                ),
                ("spacing not 0 or 1", &[b'P', 0, 0, 0, 0, b'+', 9]),
                ("unknown delimiter", &[b'O', 0, 0, 0, 0, 4]),
            ];
            for (what, bytes) in cases {
                let mut prefixed = vec![b'C'];
                prefixed.extend_from_slice(bytes);
                let error = read_all(&prefixed).expect_err(what);
                assert!(error.contains("at byte 1"), "{}: {}", what, error);
            }
        }
    }
}

#[cfg(test)]
mod tests {
    use super::plain_string_contents;

    // Only a literal that `Literal::string` would write back byte for byte takes the
    // short way; anything with an escape, a prefix or a suffix is parsed.
    #[test]
    fn plain_strings_are_only_unescaped_ascii() {
        let cases: &[(&str, Option<&str>)] = &[
            ("\"a {0} b's\"", Some("a {0} b's")),
            ("\"\"", Some("")),
            ("\"a\\nb\"", None),
            ("\"a\\\"b\"", None),
            ("\"tab\there\"", None),
            ("\"caf\u{e9}\"", None),
            ("r\"raw\"", None),
            ("b\"bytes\"", None),
            ("\"suffixed\"x", None),
            ("\"", None),
            ("'c'", None),
            ("12", None),
        ];
        for (text, expected) in cases {
            assert_eq!(plain_string_contents(text), *expected, "{}", text);
        }
    }
}
