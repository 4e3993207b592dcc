// Compiles the C++ core into a static archive that the proc-macro links. Compiler, flags,
// archiver and C++ runtime are chosen the way Rust build scripts for C and C++ usually
// choose them, so the settings a user already has for `-sys` crates apply here too. A
// probe first compiles and links a tiny program, so a missing compiler or a runtime that
// does not match it is reported as such instead of as a wall of source errors or a
// proc-macro that fails to load; then every source is compiled on a small pool of
// threads and the objects are archived.

use std::env;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{self, Command};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::Mutex;

// PROSELABEL_SOURCES in CMakeLists.txt without the lexer and the printer, which only
// tests, fuzzing and debugging use.
const SOURCES: &[&str] = &[
    "src/tokens/stream.cpp",
    "src/tokens/literal.cpp",
    "src/tokens/unicode.cpp",
    "src/tokens/quote.cpp",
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

// Throwing a std::runtime_error made from a std::string needs symbols that only the C++
// runtime defines (the string, the exception type, the unwinder), so the link fails when
// the runtime is not the one the compiler's headers belong to.
const PROBE: &str = "#if __cplusplus < 201703L\n#error C++17 required\n#endif\n\
                     #include <optional>\n#include <stdexcept>\n#include <string>\n\
                     int main(int argc, char **) {\n\
                     try { throw std::runtime_error(std::string(argc + 20, 'x')); }\n\
                     catch (const std::exception &e) {\n\
                     return std::optional<int>(e.what()[0] == 'x' ? 0 : 1).value(); }\n\
                     }\n";

// A program named by an environment variable: the first word is the program, the rest
// are arguments that go before the project's own (`ccache g++`, `g++ -m64`).
struct Tool {
    program: String,
    args: Vec<String>,
    // The variable that named it, for error messages; None for the default.
    var: Option<String>,
}

impl Tool {
    fn command(&self) -> Command {
        let mut command = Command::new(&self.program);
        command.args(&self.args);
        command
    }

    fn describe(&self) -> String {
        let mut words = vec![self.program.clone()];
        words.extend(self.args.iter().cloned());
        match &self.var {
            Some(var) => format!("`{}` (from {})", words.join(" "), var),
            None => format!("`{}`", words.join(" ")),
        }
    }
}

// The runtime to link, and what chose it.
struct Runtime {
    // None: link no runtime.
    name: Option<String>,
    source: String,
}

fn main() {
    let manifest_dir =
        PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    // A proc-macro runs inside the compiler, so everything is built for the host, whatever
    // the crate that uses the derive is built for.
    let host = env::var("HOST").expect("HOST");

    println!("cargo:rerun-if-changed=build.rs");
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

    let cxx = tool(&host, "CXX", "c++");
    let ar = tool(&host, "AR", "ar");
    let user_flags = match host_var(&host, "CXXFLAGS") {
        Some((_, value)) => split_words(&value),
        None => Vec::new(),
    };
    let runtime = cxx_runtime(&host, &cxx.args, &user_flags);
    let flags = compile_flags(&src_dir, &user_flags);
    probe_compiler(&cxx, &flags, &runtime, &out_dir);

    let objects = compile_all(&cxx, &flags, &manifest_dir, &out_dir);
    let archive = out_dir.join("libproselabel_core.a");
    // A stale archive could keep members of sources that no longer exist.
    let _ = fs::remove_file(&archive);
    let status = ar
        .command()
        .arg("crs")
        .arg(&archive)
        .args(&objects)
        .status();
    match status {
        Ok(s) if s.success() => {}
        Ok(s) => fail(&format!(
            "the archiver {} failed ({}); set AR to a working archiver",
            ar.describe(),
            s
        )),
        Err(e) => fail(&format!(
            "cannot run the archiver {} ({}); set AR to a working archiver",
            ar.describe(),
            e
        )),
    }

    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static=proselabel_core");
    if let Some(name) = &runtime.name {
        println!("cargo:rustc-link-lib=dylib={}", name);
    }
}

// Looks `NAME` up for the host: `NAME_<triple>`, `NAME_<triple with underscores>`,
// `HOST_NAME`, then `NAME`. The first one set wins, even if empty; each one looked at is
// one cargo must rerun the script for.
fn host_var(host: &str, name: &str) -> Option<(String, String)> {
    let mut candidates = vec![
        format!("{}_{}", name, host),
        format!("{}_{}", name, host.replace('-', "_")),
        format!("HOST_{}", name),
        name.to_string(),
    ];
    candidates.dedup();
    for var in candidates {
        println!("cargo:rerun-if-env-changed={}", var);
        if let Some(value) = env::var_os(&var) {
            match value.into_string() {
                Ok(value) => return Some((var, value)),
                Err(_) => fail(&format!("{} is not valid UTF-8", var)),
            }
        }
    }
    None
}

fn split_words(value: &str) -> Vec<String> {
    value.split_whitespace().map(str::to_string).collect()
}

// A variable that is set but blank means the default, as an unset one does.
fn tool(host: &str, name: &str, default: &str) -> Tool {
    if let Some((var, value)) = host_var(host, name) {
        let mut words = split_words(&value);
        if !words.is_empty() {
            let program = words.remove(0);
            return Tool {
                program,
                args: words,
                var: Some(var),
            };
        }
    }
    Tool {
        program: default.to_string(),
        args: Vec::new(),
        var: None,
    }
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

fn compile_flags(src_dir: &Path, user_flags: &[String]) -> Vec<String> {
    let mut flags = vec!["-std=c++17".to_string(), "-fPIC".to_string()];
    flags.push(opt_flag(&env::var("OPT_LEVEL").unwrap_or_default()).to_string());
    if debug_info() {
        // Line tables only: enough for a backtrace through the core, and nearly free,
        // where full debug info doubles the compile of the parser.
        flags.push("-g1".to_string());
    }
    flags.push(format!("-I{}", src_dir.display()));
    // The user's flags come last so that they can override the choices above.
    flags.extend(user_flags.iter().cloned());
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

// CXXSTDLIB first (empty: none); else a `-stdlib=` among the compiler's own arguments or
// the flags, the last one winning as it does for the compiler; else the platform's usual
// runtime.
fn cxx_runtime(host: &str, compiler_args: &[String], user_flags: &[String]) -> Runtime {
    if let Some((var, value)) = host_var(host, "CXXSTDLIB") {
        let value = value.trim();
        return Runtime {
            name: if value.is_empty() {
                None
            } else {
                Some(value.to_string())
            },
            source: format!("set by {}", var),
        };
    }
    let from_flags = compiler_args
        .iter()
        .chain(user_flags)
        .filter_map(|flag| flag.strip_prefix("-stdlib="))
        .next_back();
    if let Some(stdlib) = from_flags {
        return Runtime {
            name: Some(stdlib.strip_prefix("lib").unwrap_or(stdlib).to_string()),
            source: format!("from -stdlib={} in the compiler flags", stdlib),
        };
    }
    let os = env::var("CARGO_CFG_TARGET_OS").unwrap_or_default();
    let name = match os.as_str() {
        "macos" | "ios" | "freebsd" | "openbsd" | "netbsd" | "dragonfly" => "c++",
        _ => "stdc++",
    };
    Runtime {
        name: Some(name.to_string()),
        source: format!("the default for {}", host),
    }
}

// Compiles the probe, then links it the way rustc will link the proc-macro (with its
// linker, which adds no C++ runtime of its own) and runs it, so that a runtime that does
// not match the compiler fails here, with its name, and not when rustc loads the derive.
fn probe_compiler(cxx: &Tool, flags: &[String], runtime: &Runtime, out_dir: &Path) {
    let probe = out_dir.join("probe.cpp");
    let object = out_dir.join("probe.o");
    if let Err(e) = fs::write(&probe, PROBE) {
        fail(&format!("cannot write {}: {}", probe.display(), e));
    }
    let output = cxx
        .command()
        .args(flags)
        .arg("-c")
        .arg(&probe)
        .arg("-o")
        .arg(&object)
        .output();
    match output {
        Ok(o) if o.status.success() => {}
        Ok(o) => fail(&format!(
            "the C++ compiler {} cannot compile C++17; set CXX to a C++17 compiler (g++ 8+, clang 7+)\n{}",
            cxx.describe(),
            String::from_utf8_lossy(&o.stderr)
        )),
        Err(e) => fail(&format!(
            "cannot run the C++ compiler {} ({}); install one or set CXX to a C++17 compiler",
            cxx.describe(),
            e
        )),
    }

    let name = match &runtime.name {
        Some(name) => name,
        // The user links a runtime some other way.
        None => return,
    };
    // cargo names the linker it gives rustc for this build, if one is configured.
    let linker = env::var("RUSTC_LINKER").unwrap_or_else(|_| "cc".to_string());
    let program = out_dir.join(format!("probe{}", env::consts::EXE_SUFFIX));
    let advice = "set CXXSTDLIB to the runtime of that compiler (`stdc++` for libstdc++, `c++` \
                  for libc++), or to an empty value to link none";
    let output = Command::new(&linker)
        .arg(&object)
        .arg(format!("-l{}", name))
        .arg("-o")
        .arg(&program)
        .output();
    match output {
        Ok(o) if o.status.success() => {}
        Ok(o) => fail(&format!(
            "the C++ runtime `{}` ({}) does not link with code from the C++ compiler {}; {}\n{}",
            name,
            runtime.source,
            cxx.describe(),
            advice,
            String::from_utf8_lossy(&o.stderr)
        )),
        Err(e) => fail(&format!(
            "cannot run the linker `{}` ({}) to check the C++ runtime `{}`",
            linker, e, name
        )),
    }
    match Command::new(&program).output() {
        Ok(o) if o.status.success() => {}
        Ok(o) => fail(&format!(
            "a program linked with the C++ runtime `{}` ({}) does not run ({}); {}\n{}",
            name,
            runtime.source,
            o.status,
            advice,
            String::from_utf8_lossy(&o.stderr)
        )),
        Err(e) => fail(&format!(
            "cannot run {}, linked with the C++ runtime `{}` ({}): {}; {}",
            program.display(),
            name,
            runtime.source,
            e,
            advice
        )),
    }
}

// cargo passes its `-j` as NUM_JOBS; without it, one compiler per core.
fn job_limit() -> usize {
    env::var("NUM_JOBS")
        .ok()
        .and_then(|v| v.trim().parse::<usize>().ok())
        .filter(|&n| n > 0)
        .unwrap_or_else(|| std::thread::available_parallelism().map_or(4, |n| n.get()))
}

fn compile_all(cxx: &Tool, flags: &[String], manifest_dir: &Path, out_dir: &Path) -> Vec<PathBuf> {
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
    let workers = job_limit().min(SOURCES.len());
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

fn compile_one(cxx: &Tool, flags: &[String], source: &Path, object: &Path) -> Result<(), String> {
    let output = cxx
        .command()
        .args(flags)
        .arg("-c")
        .arg(source)
        .arg("-o")
        .arg(object)
        .output()
        .map_err(|e| {
            format!(
                "cannot run the C++ compiler {} ({}); set CXX to a C++17 compiler",
                cxx.describe(),
                e
            )
        })?;
    if output.status.success() {
        Ok(())
    } else {
        Err(format!(
            "{} failed to compile {}:\n{}{}",
            cxx.describe(),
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
