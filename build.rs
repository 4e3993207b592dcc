// Compiles the C++ core into a static archive that the proc-macro links. A probe first
// checks that `$CXX` exists and speaks C++17, so a missing compiler is reported as such
// instead of as a wall of source errors; then every source is compiled on a small pool
// of threads and the objects are archived with `$AR`.

use std::env;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{self, Command};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::Mutex;

// Keep in step with PROSELABEL_SOURCES in CMakeLists.txt.
const SOURCES: &[&str] = &[
    "src/tokens/stream.cpp",
    "src/tokens/literal.cpp",
    "src/tokens/unicode.cpp",
    "src/tokens/quote.cpp",
    "src/tokens/lexer.cpp",
    "src/tokens/print.cpp",
    "src/tokens/wire.cpp",
    "src/syntax/error.cpp",
    "src/syntax/nodes.cpp",
    "src/syntax/types.cpp",
    "src/syntax/generics.cpp",
    "src/syntax/items.cpp",
    "src/fmt/fmt.cpp",
    "src/attr/attr.cpp",
    "src/expand/bounds.cpp",
    "src/expand/impls.cpp",
    "src/lib.cpp",
];

const PROBE: &str = "#if __cplusplus < 201703L\n#error C++17 required\n#endif\n\
                     #include <optional>\nint main() { return std::optional<int>(0).value(); }\n";

fn main() {
    let manifest_dir =
        PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    let cxx = env::var("CXX").unwrap_or_else(|_| "c++".to_string());
    let ar = env::var("AR").unwrap_or_else(|_| "ar".to_string());

    println!("cargo:rerun-if-changed=build.rs");
    for var in ["CXX", "CXXFLAGS", "AR"] {
        println!("cargo:rerun-if-env-changed={}", var);
    }
    let src_dir = manifest_dir.join("src");
    for source in SOURCES {
        println!("cargo:rerun-if-changed={}", source);
    }
    let mut headers = Vec::new();
    collect_headers(&src_dir, &mut headers);
    headers.sort();
    for header in &headers {
        println!("cargo:rerun-if-changed={}", header.display());
    }

    let flags = compile_flags(&src_dir);
    probe_compiler(&cxx, &flags, &out_dir);

    let objects = compile_all(&cxx, &flags, &manifest_dir, &out_dir);
    let archive = out_dir.join("libproselabel_core.a");
    // A stale archive could keep members of sources that no longer exist.
    let _ = fs::remove_file(&archive);
    let status = Command::new(&ar)
        .arg("crs")
        .arg(&archive)
        .args(&objects)
        .status();
    match status {
        Ok(s) if s.success() => {}
        Ok(s) => fail(&format!(
            "`{} crs` failed ({}); set AR to a working archiver",
            ar, s
        )),
        Err(e) => fail(&format!(
            "cannot run the archiver `{}` ({}); set AR to a working archiver",
            ar, e
        )),
    }

    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static=proselabel_core");
    println!("cargo:rustc-link-lib=dylib={}", cxx_runtime());
}

fn collect_headers(dir: &Path, out: &mut Vec<PathBuf>) {
    let entries = match fs::read_dir(dir) {
        Ok(entries) => entries,
        Err(_) => return,
    };
    for entry in entries.flatten() {
        let path = entry.path();
        if path.is_dir() {
            collect_headers(&path, out);
        } else if path.extension().map_or(false, |e| e == "hpp") {
            out.push(path);
        }
    }
}

fn compile_flags(src_dir: &Path) -> Vec<String> {
    let mut flags = vec!["-std=c++17".to_string(), "-fPIC".to_string()];
    flags.push(opt_flag(&env::var("OPT_LEVEL").unwrap_or_default()).to_string());
    if debug_info() {
        // Line tables only: enough for a backtrace through the core, and nearly free,
        // where full debug info doubles the compile of the parser.
        flags.push("-g1".to_string());
    }
    flags.push(format!("-I{}", src_dir.display()));
    // CXXFLAGS come last so that they can override the choices above.
    if let Ok(extra) = env::var("CXXFLAGS") {
        flags.extend(extra.split_whitespace().map(str::to_string));
    }
    flags
}

// The one place where the C++ optimisation level is chosen. Every use of the derive runs
// the core, so it stays optimised in dev builds too (OPT_LEVEL 0). `-O1` because, for a
// cold build plus 200 derives, it costs 0.9 s of compile over `-O0` and runs the
// expansions 3x faster, while `-O2` adds another second of compile for a gain within
// the noise.
fn opt_flag(opt_level: &str) -> &'static str {
    match opt_level {
        "3" => "-O2",
        "s" | "z" => "-Os",
        _ => "-O1",
    }
}

fn debug_info() -> bool {
    match env::var("DEBUG") {
        Ok(v) => !matches!(v.as_str(), "" | "false" | "0" | "none"),
        Err(_) => false,
    }
}

fn cxx_runtime() -> &'static str {
    let os = env::var("CARGO_CFG_TARGET_OS").unwrap_or_default();
    match os.as_str() {
        "macos" | "ios" | "freebsd" | "openbsd" | "netbsd" | "dragonfly" => "c++",
        _ => "stdc++",
    }
}

fn probe_compiler(cxx: &str, flags: &[String], out_dir: &Path) {
    let probe = out_dir.join("probe.cpp");
    if let Err(e) = fs::write(&probe, PROBE) {
        fail(&format!("cannot write {}: {}", probe.display(), e));
    }
    let output = Command::new(cxx)
        .args(flags)
        .arg("-c")
        .arg(&probe)
        .arg("-o")
        .arg(out_dir.join("probe.o"))
        .output();
    match output {
        Ok(o) if o.status.success() => {}
        Ok(o) => fail(&format!(
            "the C++ compiler `{}` cannot compile C++17; set CXX to a C++17 compiler (g++ 8+, clang 7+)\n{}",
            cxx,
            String::from_utf8_lossy(&o.stderr)
        )),
        Err(e) => fail(&format!(
            "cannot run the C++ compiler `{}` ({}); install one or set CXX to a C++17 compiler",
            cxx, e
        )),
    }
}

fn compile_all(cxx: &str, flags: &[String], manifest_dir: &Path, out_dir: &Path) -> Vec<PathBuf> {
    let obj_dir = out_dir.join("obj");
    if let Err(e) = fs::create_dir_all(&obj_dir) {
        fail(&format!("cannot create {}: {}", obj_dir.display(), e));
    }
    let objects: Vec<PathBuf> = SOURCES
        .iter()
        .map(|s| {
            obj_dir.join(
                s.trim_start_matches("src/")
                    .replace('/', "_")
                    .replace(".cpp", ".o"),
            )
        })
        .collect();
    let next = AtomicUsize::new(0);
    let failures = Mutex::new(Vec::new());
    let workers = std::thread::available_parallelism()
        .map_or(4, |n| n.get())
        .min(SOURCES.len());
    std::thread::scope(|scope| {
        for _ in 0..workers {
            scope.spawn(|| loop {
                let i = next.fetch_add(1, Ordering::Relaxed);
                if i >= SOURCES.len() {
                    break;
                }
                if let Err(message) =
                    compile_one(cxx, flags, &manifest_dir.join(SOURCES[i]), &objects[i])
                {
                    failures.lock().unwrap().push((i, message));
                }
            });
        }
    });
    let mut failures = failures.into_inner().unwrap();
    if !failures.is_empty() {
        // Report in source order so that the log reads the same on every run.
        failures.sort();
        let text: Vec<String> = failures.into_iter().map(|(_, m)| m).collect();
        fail(&text.join("\n"));
    }
    objects
}

fn compile_one(cxx: &str, flags: &[String], source: &Path, object: &Path) -> Result<(), String> {
    let output = Command::new(cxx)
        .args(flags)
        .arg("-c")
        .arg(source)
        .arg("-o")
        .arg(object)
        .output()
        .map_err(|e| {
            format!(
                "cannot run the C++ compiler `{}` ({}); set CXX to a C++17 compiler",
                cxx, e
            )
        })?;
    if output.status.success() {
        Ok(())
    } else {
        Err(format!(
            "`{}` failed to compile {}:\n{}{}",
            cxx,
            source.display(),
            String::from_utf8_lossy(&output.stdout),
            String::from_utf8_lossy(&output.stderr)
        ))
    }
}

fn fail(message: &str) -> ! {
    eprintln!("error: proselabel: {}", message);
    process::exit(1);
}
