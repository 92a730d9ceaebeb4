// Finding the host framework from a module loaded without the host program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct ProbeRun {
    int exitCode;
    std::string out, err;
};

// Output and error go to files beside the program and are read back after the shell returns; a run
// ended by a signal gives exit code -1, which matches no expected code.
ProbeRun run_probe(const fs::path& program) {
    fs::path out = program.parent_path() / "probe.out", err = program.parent_path() / "probe.err";
    std::string cmd = "'" + program.string() + "' >'" + out.string() + "' 2>'" + err.string() + "'";
    int status = std::system(cmd.c_str());
    auto slurp = [](const fs::path& p) {
        std::stringstream s;
        s << std::ifstream(p).rdbuf();
        return s.str();
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

// The probe is copied into a fresh folder named by the process id, with only the framework library
// linked beside it, and ZRV_HOME points at a home inside that folder that does not exist yet.
TEST(HostFramework, LoadedFromTheProgramFolderWhenNoHostRegisteredIt) {
    fs::path dir = fs::temp_directory_path() / ("zrv-probe-ok-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(fs::path(ZRV_BIN_DIR) / "hxf_probe", dir / "hxf_probe");
    fs::create_symlink(fs::path(ZRV_BIN_DIR) / "libhxf.so", dir / "libhxf.so");
    setenv("ZRV_HOME", (dir / "home").c_str(), 1);
    ProbeRun r = run_probe(dir / "hxf_probe");
    unsetenv("ZRV_HOME");
    fs::remove_all(dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "class-object manager: found\ncached: yes\n");
}

// This is the same folder as the test above, but with no framework library beside the probe.
TEST(HostFramework, MissingLibraryIsReportedAndEndsTheProcess) {
    fs::path dir = fs::temp_directory_path() / ("zrv-probe-missing-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(fs::path(ZRV_BIN_DIR) / "hxf_probe", dir / "hxf_probe");
    ProbeRun r = run_probe(dir / "hxf_probe");
    fs::remove_all(dir);
    // A process exiting with -1 reports 255, since only the low eight bits of its status reach the
    // parent.
    EXPECT_EQ(r.exitCode, 255) << "exit code -1";
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("[message box] Plota load failed\n  Plota failed to load " + (dir / "libhxf.so").string()),
              std::string::npos)
        << r.err;
}

}  // namespace
