#[doc = "tab\t\u{1F600} \x41 cont\
    inued {x}"]
struct E { x: u8 }
