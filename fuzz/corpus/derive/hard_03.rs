#[prefix_enum_doc_attributes]
/// outer
pub(crate) struct S {}
