#[prefix_enum_doc_attributes]
/// outer
struct S<const N: usize = { 1 + 2 }, const M: i32 = -1, const K: bool = true, const P: usize = N>;
