#[prefix_enum_doc_attributes]
/// outer
struct S<T> where T: X { t: T }
