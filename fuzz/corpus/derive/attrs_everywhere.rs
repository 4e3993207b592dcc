#![inner]
#[cfg_attr(all(), derive(Debug))]
/// doc {x}
#[repr(C)]
pub(crate) struct S<#[attr] T> { #[serde(rename = "y")] pub(in crate::a) x: T }
