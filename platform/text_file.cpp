#include "platform/text_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstring>

namespace platform {

struct TextFile {
  std::FILE* fp = nullptr;
  bool at_end = false;  // a Ctrl-Z or the real end has been read
  bool write_failed = false;
};

namespace {

// Only regular files count: a directory or a FIFO named like the file must not
// open (a FIFO would block the program, a directory reads as garbage).
bool is_regular(const char* name) {
  struct stat st {};
  return ::stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

class HostFileSystem final : public FileSystem {
 public:
  bool exists(const char* name) override { return ::access(name, F_OK) == 0; }
  std::FILE* open(const char* name, const char* mode) override {
    const bool writing = mode[0] == 'w';
    if (!writing && !is_regular(name)) return nullptr;
    if (writing) {
      struct stat st {};
      if (::stat(name, &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
    }
    return std::fopen(name, writing ? "w" : "r");
  }
};

HostFileSystem host_fs;
FileSystem* fs = &host_fs;

// At most the read handle and the write handle are open at once; nothing is
// allocated while the program runs.
std::array<TextFile, 4> pool;

}  // namespace

void install_file_system(FileSystem* f) { fs = f ? f : &host_fs; }

bool file_exists(const char* name) { return fs->exists(name); }

TextFile* text_open(const char* name, const char* mode) {
  for (TextFile& slot : pool) {
    if (slot.fp) continue;
    std::FILE* fp = fs->open(name, mode);
    if (!fp) return nullptr;
    slot = TextFile{fp, false, false};
    return &slot;
  }
  return nullptr;
}

int text_getc(TextFile* f) {
  if (!f || f->at_end) return EOF;
  for (;;) {
    const int c = std::fgetc(f->fp);
    if (c == '\r') continue;
    if (c == EOF || c == 26) {
      f->at_end = true;
      return EOF;
    }
    return c;
  }
}

int text_scan_token(TextFile* f, char* out, size_t cap, bool* too_long) {
  if (too_long) *too_long = false;
  if (cap == 0) return 0;
  out[0] = '\0';
  int c = text_getc(f);
  while (c != EOF && std::isspace(c)) c = text_getc(f);
  if (c == EOF) return 0;
  size_t n = 0;
  while (c != EOF && !std::isspace(c)) {
    if (n + 1 < cap) {
      out[n++] = static_cast<char>(c);
    } else if (too_long) {
      *too_long = true;
    }
    c = text_getc(f);
  }
  out[n] = '\0';
  // Skip the whitespace behind the token, as "%s\n" does.
  while (c != EOF && std::isspace(c)) {
    c = std::fgetc(f->fp);
    if (c == EOF || c == 26) {
      f->at_end = true;
      break;
    }
    if (!std::isspace(c)) {
      std::ungetc(c, f->fp);
      break;
    }
  }
  return 1;
}

int text_write(TextFile* f, const char* text) {
  if (!f) return 0;
  const size_t n = std::strlen(text);
  if (std::fwrite(text, 1, n, f->fp) != n) f->write_failed = true;
  return f->write_failed ? 0 : 1;
}

int text_close(TextFile* f) {
  if (!f || !f->fp) return 0;
  const bool ok = std::fflush(f->fp) == 0 && !f->write_failed && !std::ferror(f->fp);
  const bool closed = std::fclose(f->fp) == 0;
  *f = TextFile{};
  return ok && closed ? 1 : 0;
}

}  // namespace platform
