use proselabel::Display;

#[derive(Display)]
#[proselabel(1)]
pub struct NotAString;

#[derive(Display)]
#[proselabel("one", "two")]
pub struct TwoStrings;

#[derive(Display)]
#[proselabel = "x"]
pub struct NameValue;

/// first line
/// second line
#[derive(Display)]
pub struct MultiLine;

#[derive(Display)]
pub enum MultiLineVariant {
    /// first line
    /// second line
    A,
}

#[derive(Display)]
#[doc(hidden)]
pub struct ListDoc;

// An enum without variants never reads its attributes, so this one does not abort.
/// doc
#[derive(Display)]
#[prefix_enum_doc_attributes]
#[proselabel(not, read)]
pub enum Empty {}

#[derive(Display)]
#[prefix_enum_doc_attributes]
pub enum NoEnumMessage {
    /// a
    A,
}
