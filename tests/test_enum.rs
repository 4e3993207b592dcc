#![deny(warnings)]

use proselabel::Display;
use std::fmt;

fn check(cases: &[(&dyn fmt::Display, &str)]) {
    for (i, (value, expected)) in cases.iter().enumerate() {
        assert_eq!(value.to_string(), *expected, "case {}", i);
    }
}

/// the enum's own doc is not read without the prefix marker
/// even when it has several lines
#[derive(Display)]
#[proselabel(1)]
enum Kinds {
    /// unit
    Unit,
    /// tuple {0} {1:?}
    Tuple(u8, &'static str),
    /// named {b} {a}
    Named { a: u8, b: u8 },
    /// empty braces
    EmptyBraces {},
    /// empty parentheses
    EmptyParens(),
    #[proselabel("from the attribute {0}")]
    /// not this
    Attribute(u8),
    /** block {0} */
    Block(char),
    /// eleventh {10}
    Eleven(u8, u8, u8, u8, u8, u8, u8, u8, u8, u8, u8),
    /// formatter = {formatter}
    FieldNamedFormatter { formatter: u8 },
}

/// discriminants
#[derive(Display, Clone, Copy)]
enum Discriminants {
    /// one
    One = 1,
    /// ten
    Ten = 10,
    /// eleven
    Eleven,
}

#[test]
fn every_variant_kind() {
    check(&[
        (&Kinds::Unit, "unit"),
        (&Kinds::Tuple(1, "x"), "tuple 1 \"x\""),
        (&Kinds::Named { a: 1, b: 2 }, "named 2 1"),
        (&Kinds::EmptyBraces {}, "empty braces"),
        (&Kinds::EmptyParens(), "empty parentheses"),
        (&Kinds::Attribute(3), "from the attribute 3"),
        (&Kinds::Block('c'), "block c"),
        (
            &Kinds::Eleven(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10),
            "eleventh 10",
        ),
        (
            &Kinds::FieldNamedFormatter { formatter: 4 },
            "formatter = 4",
        ),
        (&Discriminants::One, "one"),
        (&Discriminants::Ten, "ten"),
        (&Discriminants::Eleven, "eleven"),
    ]);
    assert_eq!(Discriminants::Eleven as u8, 11);
}

/// failed with {0}
#[derive(Display)]
#[prefix_enum_doc_attributes]
enum Prefixed {
    /// code {1}
    Code(u8, u16),
    /// message {0:?}
    Message(&'static str),
}

#[derive(Display)]
#[prefix_enum_doc_attributes]
#[proselabel("io")]
enum PrefixedByAttribute {
    /// closed
    Closed,
    #[proselabel("")]
    Empty,
}

/// first enum line
/// second enum line
#[derive(Display)]
#[prefix_enum_doc_attributes]
#[ignore_extra_doc_attributes]
enum IgnoreExtra {
    /// first variant line
    /// second variant line
    A,
    #[doc = "list forms count"]
    #[doc(hidden)]
    B,
}

#[test]
fn marker_attributes() {
    check(&[
        (&Prefixed::Code(1, 2), "failed with 1: code 2"),
        (&Prefixed::Message("m"), "failed with m: message \"m\""),
        (&PrefixedByAttribute::Closed, "io: closed"),
        (&PrefixedByAttribute::Empty, "io: "),
        (&IgnoreExtra::A, "first enum line: first variant line"),
        (&IgnoreExtra::B, "first enum line: list forms count"),
    ]);
}

/// never printed
#[derive(Display)]
#[prefix_enum_doc_attributes]
enum Empty {}

#[derive(Display)]
#[prefix_enum_doc_attributes]
enum EmptyWithoutMessage {}

fn assert_display<T: fmt::Display + ?Sized>() {}

#[test]
fn an_empty_enum_implements_display() {
    assert_display::<Empty>();
    assert_display::<EmptyWithoutMessage>();
}

/// prefix
#[derive(Display)]
#[prefix_enum_doc_attributes]
enum Fails {
    /// variant
    Variant,
}

// Fails the first write only, so that an error lost on the way would turn into success.
struct FailFirst {
    writes: usize,
}

impl fmt::Write for FailFirst {
    fn write_str(&mut self, _: &str) -> fmt::Result {
        self.writes += 1;
        if self.writes == 1 {
            Err(fmt::Error)
        } else {
            Ok(())
        }
    }
}

#[test]
fn an_error_from_the_prefix_ends_the_message() {
    use fmt::Write;
    let mut out = FailFirst { writes: 0 };
    assert!(write!(out, "{}", Fails::Variant).is_err());
    assert_eq!(out.writes, 1);
}
