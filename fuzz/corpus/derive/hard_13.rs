#[prefix_enum_doc_attributes]
/// outer
struct S where {}
