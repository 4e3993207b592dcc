// The expansion must not trip any lint a user may deny, pedantic ones included.
#![deny(
    warnings,
    rust_2018_idioms,
    unused_qualifications,
    non_upper_case_globals
)]
#![deny(clippy::all, clippy::pedantic)]

/// unit
#[derive(proselabel::Display)]
pub struct Unit;

/// named {a} {b:?}
#[derive(proselabel::Display)]
pub struct Named<'a, T> {
    a: T,
    b: &'a str,
}

/// prefix
#[derive(proselabel::Display)]
#[prefix_enum_doc_attributes]
pub enum Tuple<T>
where
    T: core::fmt::Debug,
{
    /// variant {0:?}
    One(T),
    /// other
    Other(u8, u8),
}

/// empty
#[derive(proselabel::Display)]
pub enum Empty {}

#[test]
fn clean_under_strict_lints() {
    assert_eq!(Unit.to_string(), "unit");
    assert_eq!(Named { a: 1, b: "b" }.to_string(), "named 1 \"b\"");
    assert_eq!(Tuple::One(2).to_string(), "prefix: variant 2");
    assert_eq!(Tuple::<u8>::Other(3, 4).to_string(), "prefix: other");
}
