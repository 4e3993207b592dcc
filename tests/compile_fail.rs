// Compiles every tests/ui/*.rs as a library against the derive that cargo just built and
// compares its diagnostics with tests/ui/*.stderr. The compiler reports in JSON; only the
// level, code, message, primary span and the payload of a failed derive are kept, since
// notes and help texts change between compiler versions. PROSELABEL_BLESS=1 rewrites the
// expected files.
#![deny(warnings)]

use std::env;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::Command;

#[test]
fn ui() {
    let proc_macro = built_proc_macro();
    let ui_dir = Path::new(env!("CARGO_MANIFEST_DIR"))
        .join("tests")
        .join("ui");
    let out_dir = Path::new(env!("CARGO_TARGET_TMPDIR")).join("ui");
    fs::create_dir_all(&out_dir).unwrap();
    let bless = env::var_os("PROSELABEL_BLESS").map_or(false, |v| v == "1");

    let mut cases: Vec<PathBuf> = fs::read_dir(&ui_dir)
        .unwrap()
        .map(|entry| entry.unwrap().path())
        .filter(|path| path.extension().map_or(false, |e| e == "rs"))
        .collect();
    cases.sort();
    assert!(!cases.is_empty(), "no cases in {}", ui_dir.display());

    let mut failures = Vec::new();
    for case in &cases {
        let actual = diagnostics(&proc_macro, case, &out_dir);
        let expected_path = case.with_extension("stderr");
        if bless {
            fs::write(&expected_path, &actual).unwrap();
            continue;
        }
        let expected = fs::read_to_string(&expected_path).unwrap_or_default();
        if expected != actual {
            failures.push(format!(
                "{}:\n--- expected\n{}--- actual\n{}",
                case.display(),
                expected,
                actual
            ));
        }
    }
    assert!(
        failures.is_empty(),
        "{} of {} cases differ (PROSELABEL_BLESS=1 rewrites the expected files)\n{}",
        failures.len(),
        cases.len(),
        failures.join("\n")
    );
}

// The test binary lives in target/<profile>/deps, beside the proc-macro it depends on;
// older builds may have left other copies there, so the newest one is taken.
fn built_proc_macro() -> PathBuf {
    let exe = env::current_exe().unwrap();
    let deps = exe.parent().unwrap();
    let newest = fs::read_dir(deps)
        .unwrap()
        .filter_map(|entry| entry.ok())
        .map(|entry| entry.path())
        .filter(|path| {
            let name = path.file_name().unwrap().to_string_lossy();
            let is_dylib = [".so", ".dylib", ".dll"]
                .iter()
                .any(|ext| name.ends_with(ext));
            is_dylib && (name.starts_with("libproselabel-") || name.starts_with("proselabel-"))
        })
        .max_by_key(|path| fs::metadata(path).and_then(|m| m.modified()).ok());
    newest.unwrap_or_else(|| panic!("no proselabel proc-macro in {}", deps.display()))
}

fn diagnostics(proc_macro: &Path, case: &Path, out_dir: &Path) -> String {
    let rustc = env::var_os("RUSTC").unwrap_or_else(|| "rustc".into());
    let output = Command::new(&rustc)
        .args([
            "--edition=2021",
            "--crate-type=lib",
            "--emit=metadata",
            "--error-format=json",
        ])
        .arg("--out-dir")
        .arg(out_dir)
        .arg("--extern")
        .arg(format!("proselabel={}", proc_macro.display()))
        .arg(case)
        .output()
        .unwrap_or_else(|e| panic!("cannot run {:?}: {}", rustc, e));
    let stderr = String::from_utf8(output.stderr).unwrap();
    let mut text = String::new();
    for line in stderr.lines() {
        let value = match json::parse(line) {
            Some(value) => value,
            // Anything that is not a diagnostic (a compiler crash, say) must show.
            None => {
                text.push_str(&format!("unparsed: {}\n", line));
                continue;
            }
        };
        text.push_str(&render(&value));
    }
    if output.status.success() {
        text.push_str("compiled successfully\n");
    }
    text
}

fn render(diagnostic: &json::Value) -> String {
    let level = diagnostic
        .get("level")
        .and_then(json::Value::as_str)
        .unwrap_or("?");
    let message = diagnostic
        .get("message")
        .and_then(json::Value::as_str)
        .unwrap_or("?");
    if level == "failure-note" || message.starts_with("aborting due to") {
        return String::new();
    }
    let code = diagnostic
        .get("code")
        .and_then(|c| c.get("code"))
        .and_then(json::Value::as_str)
        .map(|c| format!("[{}]", c))
        .unwrap_or_default();
    let position = diagnostic
        .get("spans")
        .and_then(json::Value::as_array)
        .and_then(|spans| {
            spans
                .iter()
                .find(|s| s.get("is_primary") == Some(&json::Value::Bool(true)))
        })
        .map(|span| {
            let n = |key: &str| span.get(key).and_then(json::Value::as_f64).unwrap_or(0.0);
            format!(
                "{}:{}-{}:{}",
                n("line_start"),
                n("column_start"),
                n("line_end"),
                n("column_end")
            )
        })
        .unwrap_or_else(|| "-".to_string());
    let mut out = format!("{}{} {}: {}\n", level, code, position, indent(message));
    // A panicking derive's message travels as a child note "message: ...".
    for child in diagnostic
        .get("children")
        .and_then(json::Value::as_array)
        .unwrap_or(&[])
    {
        if let Some(payload) = child.get("message").and_then(json::Value::as_str) {
            if payload.starts_with("message: ") {
                out.push_str(&format!("    {}\n", indent(payload)));
            }
        }
    }
    out
}

fn indent(text: &str) -> String {
    text.replace('\n', "\n    | ")
}

// Just enough JSON for the compiler's diagnostics; no crates are available.
mod json {
    #[derive(Debug, PartialEq)]
    pub enum Value {
        Null,
        Bool(bool),
        Number(f64),
        String(String),
        Array(Vec<Value>),
        Object(Vec<(String, Value)>),
    }

    impl Value {
        pub fn get(&self, key: &str) -> Option<&Value> {
            match self {
                Value::Object(fields) => fields.iter().find(|(k, _)| k == key).map(|(_, v)| v),
                _ => None,
            }
        }
        pub fn as_str(&self) -> Option<&str> {
            match self {
                Value::String(s) => Some(s),
                _ => None,
            }
        }
        pub fn as_f64(&self) -> Option<f64> {
            match self {
                Value::Number(n) => Some(*n),
                _ => None,
            }
        }
        pub fn as_array(&self) -> Option<&[Value]> {
            match self {
                Value::Array(items) => Some(items),
                _ => None,
            }
        }
    }

    pub fn parse(text: &str) -> Option<Value> {
        let mut parser = Parser {
            chars: text.chars().collect(),
            pos: 0,
        };
        let value = parser.value()?;
        parser.skip_blanks();
        if parser.pos == parser.chars.len() {
            Some(value)
        } else {
            None
        }
    }

    struct Parser {
        chars: Vec<char>,
        pos: usize,
    }

    impl Parser {
        fn peek(&self) -> Option<char> {
            self.chars.get(self.pos).copied()
        }
        fn bump(&mut self) -> Option<char> {
            let c = self.peek()?;
            self.pos += 1;
            Some(c)
        }
        fn skip_blanks(&mut self) {
            while matches!(self.peek(), Some(' ' | '\t' | '\n' | '\r')) {
                self.pos += 1;
            }
        }
        fn eat(&mut self, word: &str) -> Option<()> {
            for expected in word.chars() {
                if self.bump()? != expected {
                    return None;
                }
            }
            Some(())
        }
        fn value(&mut self) -> Option<Value> {
            self.skip_blanks();
            match self.peek()? {
                'n' => self.eat("null").map(|_| Value::Null),
                't' => self.eat("true").map(|_| Value::Bool(true)),
                'f' => self.eat("false").map(|_| Value::Bool(false)),
                '"' => self.string().map(Value::String),
                '[' => self.array(),
                '{' => self.object(),
                _ => self.number(),
            }
        }
        fn array(&mut self) -> Option<Value> {
            self.bump();
            let mut items = Vec::new();
            self.skip_blanks();
            if self.peek() == Some(']') {
                self.bump();
                return Some(Value::Array(items));
            }
            loop {
                items.push(self.value()?);
                self.skip_blanks();
                match self.bump()? {
                    ',' => continue,
                    ']' => return Some(Value::Array(items)),
                    _ => return None,
                }
            }
        }
        fn object(&mut self) -> Option<Value> {
            self.bump();
            let mut fields = Vec::new();
            self.skip_blanks();
            if self.peek() == Some('}') {
                self.bump();
                return Some(Value::Object(fields));
            }
            loop {
                self.skip_blanks();
                if self.peek()? != '"' {
                    return None;
                }
                let key = self.string()?;
                self.skip_blanks();
                if self.bump()? != ':' {
                    return None;
                }
                fields.push((key, self.value()?));
                self.skip_blanks();
                match self.bump()? {
                    ',' => continue,
                    '}' => return Some(Value::Object(fields)),
                    _ => return None,
                }
            }
        }
        fn number(&mut self) -> Option<Value> {
            let start = self.pos;
            while matches!(self.peek(), Some('-' | '+' | '.' | 'e' | 'E' | '0'..='9')) {
                self.pos += 1;
            }
            let text: String = self.chars[start..self.pos].iter().collect();
            text.parse().ok().map(Value::Number)
        }
        fn string(&mut self) -> Option<String> {
            self.bump();
            let mut out = String::new();
            loop {
                match self.bump()? {
                    '"' => return Some(out),
                    '\\' => match self.bump()? {
                        'n' => out.push('\n'),
                        't' => out.push('\t'),
                        'r' => out.push('\r'),
                        'b' => out.push('\u{8}'),
                        'f' => out.push('\u{c}'),
                        'u' => {
                            let unit = self.hex4()?;
                            let c = if (0xD800..0xDC00).contains(&unit) {
                                self.eat("\\u")?;
                                let low = self.hex4()?;
                                if !(0xDC00..0xE000).contains(&low) {
                                    return None;
                                }
                                char::from_u32(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00))?
                            } else {
                                char::from_u32(unit)?
                            };
                            out.push(c);
                        }
                        c => out.push(c),
                    },
                    c => out.push(c),
                }
            }
        }
        fn hex4(&mut self) -> Option<u32> {
            let mut value = 0;
            for _ in 0..4 {
                value = value * 16 + self.bump()?.to_digit(16)?;
            }
            Some(value)
        }
    }

    #[test]
    fn parses_what_the_compiler_writes() {
        let value =
            parse(r#" {"a": [1, -2.5e1, true, null], "b": "x\"\\\n\u00e9\ud83d\ude00", "c": {}} "#)
                .unwrap();
        assert_eq!(
            value.get("a").unwrap().as_array().unwrap(),
            &[
                Value::Number(1.0),
                Value::Number(-25.0),
                Value::Bool(true),
                Value::Null
            ]
        );
        assert_eq!(
            value.get("b").unwrap().as_str(),
            Some("x\"\\\n\u{e9}\u{1f600}")
        );
        assert_eq!(value.get("c"), Some(&Value::Object(Vec::new())));
        for bad in ["", "{", "[1,]", "{\"a\" 1}", "\"open", "1 2", "\"\\ud800\""] {
            assert_eq!(parse(bad), None, "{:?}", bad);
        }
    }
}
