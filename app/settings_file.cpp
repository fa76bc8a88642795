#include "app/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <toml++/toml.h>

#include "app/option_table.h"

namespace {

// The options that are settings: the commands (--help ...) are not, nor
// are the two that say which file to read and what to do with it.
bool is_setting(const OptionRow& s) {
  return s.kind != OptionKind::kCommand && s.name != "--config" && s.name != "--show-config";
}

// The row a key of the file stands for: the one the command takes, else the
// first of that name (checked, then left out).
const OptionRow* setting_named(const std::string& key, Command command) {
  const OptionRow* other = nullptr;
  for (const OptionRow& s : option_table()) {
    if (s.name != "--" + key || !is_setting(s)) continue;
    if (takes_option(s, command)) return &s;
    if (!other) other = &s;
  }
  return other;
}

// The commands that read the settings file: those that transmit.
bool reads_settings_file(Command command) { return command == Command::kConsole || command == Command::kSend; }

std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// TOML's quoted string with the escapes it needs.
std::string toml_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The value as the command line would give it; false for a value that no
// option takes (a table, a list, a date).
bool value_text(const toml::node& node, std::string& text) {
  if (const auto* s = node.as_string()) {
    text = s->get();
  } else if (const auto* i = node.as_integer()) {
    text = std::to_string(i->get());
  } else if (const auto* f = node.as_floating_point()) {
    text = number_text(f->get());
  } else if (const auto* b = node.as_boolean()) {
    text = b->get() ? "true" : "false";
  } else {
    return false;
  }
  return true;
}

// Text of the file as an error line shows it: every byte outside printable
// ASCII as \xHH (an escape sequence in the file must not reach the
// terminal), and past `max_chars` cut with "...".
std::string shown(const std::string& text, size_t max_chars = 40) {
  std::string out;
  size_t chars = 0;
  for (const char c : text) {
    if (chars == max_chars) return out + "...";
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    }
    ++chars;
  }
  return out;
}

// Every byte outside printable ASCII in a whole line, escaped, nothing cut.
std::string escaped(const std::string& line) { return shown(line, std::string::npos); }

// "KEY: " for the key on a line of the file that the parser refused, with a
// hint where its value is bare text; empty when the line has no key.
std::string key_on_line(const std::string& content, size_t line_no) {
  std::istringstream in(content);
  std::string line;
  for (size_t n = 0; n < line_no && std::getline(in, line); ++n) {
  }
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return {};
  auto trim = [](std::string t) {
    const size_t a = t.find_first_not_of(" \t");
    const size_t b = t.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
  };
  const std::string key = shown(trim(line.substr(0, eq)));
  const std::string value = shown(trim(line.substr(eq + 1)));
  if (key.empty()) return {};
  const bool bare_text = !value.empty() && std::isalpha(static_cast<unsigned char>(value[0])) && value != "true" &&
                         value != "false";
  return key + ": " + (bare_text ? "text is written in double quotes (" + key + " = \"" + value + "\"); " : "");
}

// A settings file is a few lines; a larger one is no settings file.
constexpr size_t kMaxFileBytes = size_t{1} << 20;

enum class Read { kRead, kMissing, kRefused };

// Reads the whole file: a file, or a pipe (`--config <(...)`), read to its
// end. A directory or a device is refused with one line.
Read read_settings(const std::string& path, std::string& content, std::string& error) {
  // A named pipe waits here for its writer, as any reader of it would.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return Read::kMissing;
    error = escaped(path) + ": cannot read the settings file: " + std::strerror(errno);
    return Read::kRefused;
  }
  struct stat st {};
  const char* what = nullptr;
  if (::fstat(fd, &st) != 0) what = "cannot be looked at";
  else if (S_ISDIR(st.st_mode)) what = "is a directory, not a settings file";
  else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) what = "is a device, not a settings file";
  if (what) {
    ::close(fd);
    error = escaped(path) + ": " + what;
    return Read::kRefused;
  }
  content.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = escaped(path) + ": cannot read the settings file: " + std::strerror(errno);
      ::close(fd);
      return Read::kRefused;
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
    if (content.size() > kMaxFileBytes) {
      ::close(fd);
      error = escaped(path) + ": larger than 1 MiB, not a settings file";
      return Read::kRefused;
    }
  }
  ::close(fd);
  return Read::kRead;
}

}  // namespace

std::string default_settings_path() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The base directory rules: a relative XDG_CONFIG_HOME is ignored.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/mthell/mthell.conf";
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::string(home) + "/.config/mthell/mthell.conf";
  return {};
}

bool apply_settings_file(const std::string& path, bool missing_ok, Options& o, std::string& error) {
  std::string content;
  switch (read_settings(path, content, error)) {
    case Read::kMissing:
      if (missing_ok) return true;
      error = escaped(path) + ": no such settings file";
      return false;
    case Read::kRefused:
      return false;
    case Read::kRead:
      break;
  }
  toml::table table;
  try {
    table = toml::parse(content, path);
  } catch (const toml::parse_error& e) {
    const auto line = e.source().begin.line;
    error = escaped(path) + ":" + std::to_string(line) + ": " + key_on_line(content, line) +
            escaped(std::string(e.description()));
    return false;
  }
  const Command command = o.command;
  std::string settings_call;
  // In the file's order, so the first fault named is the first in the file.
  std::vector<std::pair<std::string, const toml::node*>> entries;
  for (const auto& [key, node] : table) entries.emplace_back(std::string(key.str()), &node);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.second->source().begin.line < b.second->source().begin.line;
  });
  for (const auto& [key, node] : entries) {
    const std::string where = escaped(path) + ":" + std::to_string(node->source().begin.line) + ": ";
    const OptionRow* row = setting_named(key, command);
    if (!row) {
      error = where + "unknown setting '" + shown(key) + "'";
      return false;
    }
    std::string text;
    if (!value_text(*node, text)) {
      error = where + key + " takes " + (row->kind == OptionKind::kFlag ? std::string("true or false") : "one value") +
              ", not a table or a list";
      return false;
    }
    // No option on a command line can hold a NUL character, nor does any
    // setting: it would cut the text short where it is used.
    if (text.find('\0') != std::string::npos) {
      error = where + key + " holds a NUL character (\\u0000), which no setting takes: '" + shown(text) + "'";
      return false;
    }
    const bool is_bool = node->is_boolean();
    if (row->kind == OptionKind::kFlag) {
      if (!is_bool) {
        error = where + key + " takes true or false, not '" + shown(text) + "'";
        return false;
      }
      if (text == "false") continue;  // the default; nothing to set
    } else if (is_bool) {
      error = where + key + " takes " + (row->takes.empty() ? row->arg : row->takes) + ", not '" + shown(text) + "'";
      return false;
    }
    // Checked as the command line checks it, for every command; set only for
    // the commands that take it.
    Options scratch = o;
    if (!apply_option(*row, text, scratch, error)) {
      // The command line's message, about the key as the file names it.
      if (error.starts_with(row->name)) error = key + error.substr(row->name.size());
      // The value as an error line shows it: escaped and cut.
      const std::string quoted = "'" + text + "'";
      if (const size_t at = error.find(quoted); at != std::string::npos) error.replace(at, quoted.size(), "'" + shown(text) + "'");
      error = where + escaped(error);
      return false;
    }
    if (!takes_option(*row, command)) continue;
    o = std::move(scratch);
    o.origin[row->name] = where.substr(0, where.size() - 2);
    if (row->name == "--call") {
      settings_call = o.call;
      o.call.clear();
    }
  }
  if (!settings_call.empty()) o.settings_call = settings_call;
  return true;
}

bool load_options(int argc, const char* const* argv, Options& o, std::string& error) {
  // The command line alone first: the command, and which settings file.
  Options given;
  const bool parsed = parse_command_line(argc, argv, given, error);
  o.command = given.command;  // for the usage error's hint
  if (!parsed) return false;
  // An answer instead of the run (--help ...) reads no file; nor do the
  // commands that only read or play a recording.
  if (given.action != Action::kRun || !reads_settings_file(given.command)) {
    if (given.action == Action::kRun && !check_options(given, error)) return false;
    o = std::move(given);
    return true;
  }
  Options merged;
  merged.command = given.command;
  const bool named = !given.config_path.empty();
  const std::string path = named ? given.config_path : default_settings_path();
  if (!path.empty() && !apply_settings_file(path, !named, merged, error)) return false;
  merged.config_path = path;
  if (!parse_command_line(argc, argv, merged, error)) return false;
  if (!check_options(merged, error)) return false;
  o = std::move(merged);
  return true;
}

std::string show_config(const Options& o) {
  std::ostringstream out;
  out << "# mthell settings in force";
  if (!o.config_path.empty()) out << "; settings file " << o.config_path;
  out << "\n";
  for (const OptionRow& s : option_table()) {
    if (!is_setting(s) || !s.get || !takes_option(s, o.command)) continue;
    const std::string key = s.name.substr(2);
    std::string value = s.get(o);
    const bool numeric = s.kind == OptionKind::kInteger || s.kind == OptionKind::kDecimal;
    const bool boolean = s.kind == OptionKind::kFlag;
    const auto from = o.origin.find(s.name);
    std::string origin = from == o.origin.end() ? "default" : from->second;
    if (s.name == "--call" && o.call.empty() && !o.settings_call.empty()) {
      // The settings' call gives way to CALLSIGN.TXT in the current directory.
      origin += " (used when there is no CALLSIGN.TXT)";
    }
    // A number with no value in force (the receive setting found per
    // transmission) is written as a comment.
    std::string line = numeric && value.empty() ? "# " + key + " (not set)"
                                                : key + " = " + (numeric || boolean ? value : toml_string(value));
    if (line.size() < 40) line.append(40 - line.size(), ' ');
    out << line << "  # " << origin << "\n";
  }
  return out.str();
}
