/// hard {0} {x:?}
#[derive(Display)] #[doc = "x"] #![inner] struct S<#[cfg(x)] 'a, #[may_dangle] T, #[cfg(y)] const N: u8> { #[serde(rename = "a")] #[doc = r"b"] pub a: T, }
