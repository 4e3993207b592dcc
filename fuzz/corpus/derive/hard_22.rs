/// hard {0} {x:?}
enum E { #[doc = "a"] #[proselabel("b")] A, #[cfg(x)] B = 2 }
