#[prefix_enum_doc_attributes]
/// outer
struct S<T>(T) where T: X;
