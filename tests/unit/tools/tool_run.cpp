// Runs a host tool with its error output captured, and the scratch files the tool tests use.
#include "tool_run.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

// The command goes through the shell, which does the redirection to a file in dir. A run that does
// not end by a normal exit is reported as status -1.
tool_run run_tool(const std::string &command, const std::filesystem::path &dir) {
    const std::filesystem::path err = dir / "stderr.txt";
    const int raw = std::system((command + " 2>'" + err.string() + "'").c_str());
    tool_run r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ""};
    std::ifstream in(err);
    r.stderr_text.assign(std::istreambuf_iterator<char>(in), {});
    // Tests count the files left in dir, so the capture file must not remain.
    std::filesystem::remove(err);
    return r;
}

// The process id keeps test processes running at once apart; clearing first drops leftovers under
// a reused id.
std::filesystem::path scratch_dir(const std::string &name) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tooltest-" + name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

void write_bytes(const std::filesystem::path &p, const std::vector<uint8_t> &bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty vector.
std::vector<uint8_t> read_bytes(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
