#pragma once
// Runs the real program in a scratch directory with a key script, and reads
// back its screen dumps, its exit status and what it printed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

struct ScreenDump {
  std::vector<std::string> text;     // 25 lines of 80 characters (UTF-8), 26 with the status row
  std::vector<std::string> colours;  // as many lines of 160 hex digits: bg, fg per cell

  // Row and column from 1. Only meaningful for ASCII rows.
  std::string row(int r) const { return text.at(r - 1); }
  char bg(int col, int row) const { return colours.at(row - 1).at(2 * (col - 1)); }
  char fg(int col, int row) const { return colours.at(row - 1).at(2 * (col - 1) + 1); }
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
  std::vector<ScreenDump> screens;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Each screen is its rows of text, then as many rows of colours (25 of each,
// 26 with the status row).
inline std::vector<ScreenDump> parse_screens(const std::string& all) {
  std::vector<ScreenDump> screens;
  std::istringstream in(all);
  std::string line;
  std::vector<std::string> rows;
  while (std::getline(in, line)) {
    if (line != "--") {
      rows.push_back(line);
      continue;
    }
    ScreenDump cur;
    const size_t half = rows.size() / 2;
    cur.text.assign(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(half));
    cur.colours.assign(rows.begin() + static_cast<std::ptrdiff_t>(half), rows.end());
    screens.push_back(cur);
    rows.clear();
  }
  return screens;
}

// A fresh scratch directory under the test's temporary directory.
inline std::filesystem::path scratch_dir(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("mthell-test-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Runs `mthell ARGS` in dir; when keys is given it becomes the --keys script
// and the screens are dumped to a --screen file. `in_child` runs in the
// program's process just before it starts (another current directory, a
// resource limit). Standard input is `input` when given (from a file), else
// /dev/null. A run still going after limit_ms (when given) is killed: its
// status is then 128 + SIGKILL and its stderr says so, so that a program that
// hangs fails the test in that time.
inline RunResult run_mthell(const std::filesystem::path& dir, std::vector<std::string> args,
                            const std::string* keys = nullptr, const std::function<void()>& in_child = {},
                            const std::string* input = nullptr, int limit_ms = 0) {
  RunResult r;
  const auto out_path = dir / "stdout.txt";
  const auto err_path = dir / "stderr.txt";
  const auto screen_path = dir / "screen.txt";
  const auto input_path = dir / "stdin.txt";
  std::filesystem::remove(screen_path);
  if (input) write_file(input_path, *input);
  if (keys) {
    write_file(dir / "keys.txt", *keys);
    args.insert(args.begin(), {"--keys", (dir / "keys.txt").string(), "--screen",
                               screen_path.string()});
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    std::freopen(input ? input_path.c_str() : "/dev/null", "r", stdin);
    std::freopen(out_path.c_str(), "w", stdout);
    std::freopen(err_path.c_str(), "w", stderr);
    if (in_child) in_child();
    std::vector<char*> argv;
    std::string bin = MTHELL_BIN;
    argv.push_back(bin.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(bin.c_str(), argv.data());
    ::_exit(121);
  }
  int st = 0;
  bool killed = false;
  if (limit_ms > 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (::waitpid(pid, &st, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() >= until) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
        killed = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else {
    ::waitpid(pid, &st, 0);
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  if (killed) r.err += "<killed after " + std::to_string(limit_ms) + " ms: the program hung>";
  if (std::filesystem::exists(screen_path)) r.screens = parse_screens(read_file(screen_path));
  return r;
}

}  // namespace test_support
