#[doc = 1]
struct N;
