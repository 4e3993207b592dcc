//! Derives `Display` on a few types and prints them.

use proselabel::Display;

/// cannot read {path}: {reason}
#[derive(Display)]
struct ReadError {
    path: &'static str,
    reason: &'static str,
}

/// retry {0} of {1}
#[derive(Display)]
struct Attempt(u32, u32);

/// request failed
#[derive(Display)]
#[prefix_enum_doc_attributes]
enum RequestError {
    /// timed out after {0} ms
    Timeout(u64),
    /// status {code} ({reason:?})
    Status { code: u16, reason: &'static str },
    #[proselabel("connection refused by {0}")]
    Refused(&'static str),
}

fn main() {
    println!(
        "{}",
        ReadError {
            path: "config.toml",
            reason: "permission denied"
        }
    );
    println!("{}", Attempt(2, 5));
    println!("{}", RequestError::Timeout(1500));
    println!(
        "{}",
        RequestError::Status {
            code: 503,
            reason: "Service Unavailable"
        }
    );
    println!("{}", RequestError::Refused("10.0.0.7:443"));
}
