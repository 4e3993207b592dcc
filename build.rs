// Compiles the C++ core into a static archive that the proc-macro links. Compiler, flags,
// archiver and C++ runtime are chosen the way Rust build scripts for C and C++ usually
// choose them, so the settings a user already has for `-sys` crates apply here too. The
// core's units and a tiny probe program compile side by side on a pool of at most
// NUM_JOBS threads; then the probe is linked against the C++ runtime and run, so a
// compiler without C++17, or a runtime that does not match it, is reported as such
// instead of as a wall of source errors or a proc-macro that fails to load.

use std::env;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{self, Command};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::Mutex;

// The translation units of the crate (src/build/*.cpp), each a bundle of the core's
// sources: every unit costs a fixed start-up, and the core is compiled on every cold
// build, so a few units of even size that run in parallel build fastest. CMake builds
// the same units. The slowest first, so that with fewer jobs than units the last to start
// is the quickest.
const UNITS: &[&str] = &[
    "src/build/macro.cpp",
    "src/build/tokens.cpp",
    "src/build/syntax_items.cpp",
    "src/build/syntax_types.cpp",
];

// `std::exception_ptr` is mangled differently by each C++ runtime, so this program links
// only against the runtime that the compiler's headers belong to; <exception> is cheap to
// compile.
const PROBE: &str = "#if __cplusplus < 201703L\n#error C++17 required\n#endif\n\
                     #include <exception>\n\
                     int main() {\n\
                     std::exception_ptr caught;\n\
                     try { throw 1; } catch (...) { caught = std::current_exception(); }\n\
                     try { std::rethrow_exception(caught); } catch (int) { return 0; }\n\
                     return 1;\n\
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
    // The units include the sources, so every C++ file under src/ counts.
    let mut inputs = Vec::new();
    collect_cxx_files(&src_dir, &mut inputs);
    inputs.sort();
    for input in &inputs {
        println!("cargo:rerun-if-changed={}", input.display());
    }

    let cxx = tool(&host, "CXX", "c++");
    let ar = tool(&host, "AR", "ar");
    let user_flags = match host_var(&host, "CXXFLAGS") {
        Some((_, value)) => split_words(&value),
        None => Vec::new(),
    };
    let runtime = cxx_runtime(&host, &cxx.args, &user_flags);
    let flags = compile_flags(&src_dir, &user_flags);
    let probe = out_dir.join("probe.cpp");
    if let Err(e) = fs::write(&probe, PROBE) {
        fail(&format!("cannot write {}: {}", probe.display(), e));
    }
    let objects = compile_all(&cxx, &flags, &runtime, &manifest_dir, &probe, &out_dir);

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

fn collect_cxx_files(dir: &Path, out: &mut Vec<PathBuf>) {
    let entries = match fs::read_dir(dir) {
        Ok(entries) => entries,
        Err(_) => return,
    };
    for entry in entries.flatten() {
        let path = entry.path();
        if path.is_dir() {
            collect_cxx_files(&path, out);
        } else if path.extension().map_or(false, |e| e == "hpp" || e == "cpp") {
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

// The one place where the C++ optimisation level is chosen. cargo builds proc-macros
// with OPT_LEVEL 0 unless a profile's build-override says otherwise, and every use of the
// derive runs the core, so even then it is optimised, at `-Og`: against `-O1` it halves
// the compile of the core (1.2 s of CPU instead of 1.9 s, 0.4 s instead of 0.6 s on the
// slowest unit) and runs the core about 1.5 times as long, a few microseconds per
// derive, which only a crate with hundreds of thousands of derives would notice; `-O0`
// compiles no faster than `-Og` and runs the core six times as long. A build-override that asks for speed gets it.
fn opt_flag(opt_level: &str) -> &'static str {
    match opt_level {
        "2" => "-O1",
        "3" => "-O2",
        "s" | "z" => "-Os",
        _ => "-Og",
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

// Links the compiled probe the way rustc will link the proc-macro (with its linker,
// which adds no C++ runtime of its own) and runs it, so that a runtime that does not
// match the compiler fails here, with its name, and not when rustc loads the derive.
fn check_runtime(
    cxx: &Tool,
    runtime: &Runtime,
    object: &Path,
    out_dir: &Path,
) -> Result<(), String> {
    let name = match &runtime.name {
        Some(name) => name,
        // The user links a runtime some other way.
        None => return Ok(()),
    };
    // cargo names the linker it gives rustc for this build, if one is configured.
    let linker = env::var("RUSTC_LINKER").unwrap_or_else(|_| "cc".to_string());
    let program = out_dir.join(format!("probe{}", env::consts::EXE_SUFFIX));
    let advice = "set CXXSTDLIB to the runtime of that compiler (`stdc++` for libstdc++, `c++` \
                  for libc++), or to an empty value to link none";
    let output = Command::new(&linker)
        .arg(object)
        .arg(format!("-l{}", name))
        .arg("-o")
        .arg(&program)
        .output();
    match output {
        Ok(o) if o.status.success() => {}
        Ok(o) => {
            return Err(format!(
            "the C++ runtime `{}` ({}) does not link with code from the C++ compiler {}; {}\n{}",
            name,
            runtime.source,
            cxx.describe(),
            advice,
            String::from_utf8_lossy(&o.stderr)
        ))
        }
        Err(e) => {
            return Err(format!(
                "cannot run the linker `{}` ({}) to check the C++ runtime `{}`",
                linker, e, name
            ))
        }
    }
    match Command::new(&program).output() {
        Ok(o) if o.status.success() => {}
        Ok(o) => {
            return Err(format!(
                "a program linked with the C++ runtime `{}` ({}) does not run ({}); {}\n{}",
                name,
                runtime.source,
                o.status,
                advice,
                String::from_utf8_lossy(&o.stderr)
            ))
        }
        Err(e) => {
            return Err(format!(
                "cannot run {}, linked with the C++ runtime `{}` ({}): {}; {}",
                program.display(),
                name,
                runtime.source,
                e,
                advice
            ))
        }
    }
    Ok(())
}

// cargo passes its `-j` as NUM_JOBS; without it, one compiler per core.
fn job_limit() -> usize {
    env::var("NUM_JOBS")
        .ok()
        .and_then(|v| v.trim().parse::<usize>().ok())
        .filter(|&n| n > 0)
        .unwrap_or_else(|| std::thread::available_parallelism().map_or(4, |n| n.get()))
}

// Compiles the units, and the probe, which is then linked and run while the units still
// compile. A probe that does not compile means the compiler cannot serve at all, which is
// reported instead of the units' errors; a runtime that does not link, after them.
fn compile_all(
    cxx: &Tool,
    flags: &[String],
    runtime: &Runtime,
    manifest_dir: &Path,
    probe: &Path,
    out_dir: &Path,
) -> Vec<PathBuf> {
    let obj_dir = out_dir.join("obj");
    if let Err(e) = fs::create_dir_all(&obj_dir) {
        fail(&format!("cannot create {}: {}", obj_dir.display(), e));
    }
    // The probe first: it is short, and its link then runs while the units compile.
    let mut sources = vec![probe.to_path_buf()];
    let mut objects = vec![out_dir.join("probe.o")];
    for unit in UNITS {
        sources.push(manifest_dir.join(unit));
        let name = Path::new(unit).file_stem().expect("a unit has a file name");
        objects.push(obj_dir.join(name).with_extension("o"));
    }
    let probe_index = 0;
    let next = AtomicUsize::new(0);
    let failures = Mutex::new(Vec::new());
    let workers = job_limit().min(sources.len());
    std::thread::scope(|scope| {
        for _ in 0..workers {
            scope.spawn(|| loop {
                let i = next.fetch_add(1, Ordering::Relaxed);
                if i >= sources.len() {
                    break;
                }
                let done = match compile_one(cxx, flags, &sources[i], &objects[i]) {
                    // Filed past every compile, so that it is reported last.
                    Ok(()) if i == probe_index => check_runtime(cxx, runtime, &objects[i], out_dir)
                        .map_err(|message| (sources.len(), message)),
                    Ok(()) => Ok(()),
                    Err(message) => Err((i, message)),
                };
                if let Err(failure) = done {
                    failures.lock().unwrap().push(failure);
                }
            });
        }
    });
    let mut failures = failures.into_inner().unwrap();
    if let Some((_, message)) = failures.iter().find(|(i, _)| *i == probe_index) {
        if message.starts_with("cannot run") {
            fail(message);
        }
        fail(&format!(
            "the C++ compiler {} cannot compile C++17; set CXX to a C++17 compiler (g++ 8+, clang 7+)\n{}",
            cxx.describe(),
            message
        ));
    }
    if !failures.is_empty() {
        // In unit order, so that the log reads the same on every run.
        failures.sort();
        let text: Vec<String> = failures.into_iter().map(|(_, m)| m).collect();
        fail(&text.join("\n"));
    }
    objects.remove(probe_index);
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
                "cannot run the C++ compiler {} ({}); install one or set CXX to a C++17 compiler",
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
