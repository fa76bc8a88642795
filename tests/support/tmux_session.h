#pragma once
// A tmux server of a test's own (its own socket) to run the real program in
// a real terminal, type at it and read the screen back cell by cell, with
// colours. Ended with the object.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

inline std::string sh(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// One cell as the terminal shows it.
struct TermCell {
  std::string ch;  // UTF-8
  int fg = -1, bg = -1;  // -1: the terminal's own
  bool bold = false, reverse = false;
  bool operator==(const TermCell&) const = default;
};
inline void PrintTo(const TermCell& c, std::ostream* os) {
  *os << "'" << c.ch << "' fg " << c.fg << " bg " << c.bg << (c.bold ? " bold" : "") << (c.reverse ? " reverse" : "");
}

class TmuxSession {
 public:
  explicit TmuxSession(const std::string& name) : sock_("mthell-" + name + "-" + std::to_string(::getpid())) {}
  ~TmuxSession() { sh(tmux() + " kill-server 2>/dev/null"); }
  static bool available() { return !sh("command -v tmux").empty(); }

  // Runs `command` in a window of cols x rows of a 256-colour terminal; the
  // shell says how it ended ("EXIT=n") and stays a while.
  void start(const std::string& command, int cols, int rows) {
    sh(tmux() + " -f /dev/null start-server \\; set -g default-terminal tmux-256color \\; new-session -d -x " +
       std::to_string(cols) + " -y " + std::to_string(rows) + " -s t \"" + command + "; echo EXIT=\\$?; sleep 120\"");
  }
  std::string screen() const { return sh(tmux() + " capture-pane -p -t t"); }
  void keys(const std::string& k) const { sh(tmux() + " send-keys -t t " + k); }
  // Waits until the screen holds the text; false after `seconds`.
  bool wait_for(const std::string& text, double seconds = 5) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Row r (from 0) of the screen as text.
  std::string row(int r) const {
    const std::string s = screen();
    size_t at = 0;
    for (int i = 0; i < r; ++i) {
      at = s.find('\n', at);
      if (at == std::string::npos) return {};
      ++at;
    }
    return s.substr(at, s.find('\n', at) - at);
  }

  // Every cell of the screen, row by row, with its colours (from tmux's
  // escape sequences, which carry on from cell to cell and row to row).
  std::vector<std::vector<TermCell>> cells(int cols, int rows) const {
    const std::string s = sh(tmux() + " capture-pane -p -e -N -t t");
    std::vector<std::vector<TermCell>> out;
    TermCell pen;
    std::vector<TermCell> line;
    auto end_line = [&] {
      while (static_cast<int>(line.size()) < cols) {
        TermCell blank = pen;
        blank.ch = " ";
        line.push_back(blank);
      }
      line.resize(static_cast<size_t>(cols));
      out.push_back(line);
      line.clear();
    };
    for (size_t i = 0; i < s.size() && static_cast<int>(out.size()) < rows;) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '\n') {
        end_line();
        ++i;
      } else if (c == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
        const size_t m = s.find('m', i);
        std::vector<int> ps;
        std::string num;
        for (size_t j = i + 2; j <= m; ++j) {
          if (j == m || s[j] == ';') {
            ps.push_back(num.empty() ? 0 : std::atoi(num.c_str()));
            num.clear();
          } else {
            num += s[j];
          }
        }
        for (size_t k = 0; k < ps.size(); ++k) {
          const int p = ps[k];
          if (p == 0) pen = TermCell{};
          else if (p == 1) pen.bold = true;
          else if (p == 22) pen.bold = false;
          else if (p == 7) pen.reverse = true;
          else if (p == 27) pen.reverse = false;
          else if (p >= 30 && p <= 37) pen.fg = p - 30;
          else if (p >= 40 && p <= 47) pen.bg = p - 40;
          else if (p >= 90 && p <= 97) pen.fg = p - 90 + 8;
          else if (p >= 100 && p <= 107) pen.bg = p - 100 + 8;
          else if (p == 39) pen.fg = -1;
          else if (p == 49) pen.bg = -1;
          else if ((p == 38 || p == 48) && k + 2 < ps.size() && ps[k + 1] == 5) {
            (p == 38 ? pen.fg : pen.bg) = ps[k + 2];
            k += 2;
          }
        }
        i = m + 1;
      } else {
        const size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        TermCell cell = pen;
        cell.ch = s.substr(i, len);
        line.push_back(cell);
        i += len;
      }
    }
    while (static_cast<int>(out.size()) < rows) end_line();
    return out;
  }

  std::string tmux() const { return "tmux -L " + sock_; }

 private:
  std::string sock_;
};

}  // namespace test_support
