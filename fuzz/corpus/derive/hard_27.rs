#[prefix_enum_doc_attributes]
/// outer
struct S<T>(T) where Vec<T>: Tr, T: Tr<{ N }>, T: Tr<Item = { 1 }>;
