#include "platform/text_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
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

// A new file being written beside the one it is to replace.
struct Replacement {
  std::FILE* fp = nullptr;
  char temp[PATH_MAX] = {};
  char name[PATH_MAX] = {};
};

class HostFileSystem final : public FileSystem {
 public:
  bool exists(const char* name) override { return ::access(name, F_OK) == 0; }

  std::FILE* open(const char* name, const char* mode) override {
    if (mode[0] != 'w') return is_regular(name) ? std::fopen(name, "r") : nullptr;
    // The name itself, not what a link points to: a directory or a FIFO by
    // that name is not replaced, a link is.
    struct stat st {};
    const bool present = ::lstat(name, &st) == 0;
    if (present && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return nullptr;
    Replacement* r = free_slot();
    if (!r || std::strlen(name) + 32 > sizeof r->temp) return nullptr;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      std::snprintf(r->temp, sizeof r->temp, "%s.%ld-%u.tmp", name, static_cast<long>(::getpid()), counter_++);
      fd = ::open(r->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) return nullptr;
    }
    if (fd < 0) return nullptr;
    // The new file keeps the permissions of the one it replaces.
    if (present && S_ISREG(st.st_mode)) (void)::fchmod(fd, st.st_mode & 07777);
    r->fp = ::fdopen(fd, "w");
    if (!r->fp) {
      ::close(fd);
      ::unlink(r->temp);
      return nullptr;
    }
    std::snprintf(r->name, sizeof r->name, "%s", name);
    return r->fp;
  }

  bool close(std::FILE* f, bool complete) override {
    Replacement* r = slot_of(f);
    if (!r) return std::fclose(f) == 0;
    r->fp = nullptr;
    // On the disk before it takes the name: a crash after the rename must
    // not leave an empty file.
    const bool written = complete && ::fsync(::fileno(f)) == 0;
    const bool closed = std::fclose(f) == 0;
    if (written && closed && ::rename(r->temp, r->name) == 0) return true;
    const int cause = errno;
    ::unlink(r->temp);
    errno = cause;
    return false;
  }

 private:
  Replacement* free_slot() {
    for (Replacement& r : replacements_)
      if (!r.fp) return &r;
    return nullptr;
  }
  Replacement* slot_of(std::FILE* f) {
    for (Replacement& r : replacements_)
      if (r.fp == f) return &r;
    return nullptr;
  }

  std::array<Replacement, 2> replacements_{};
  unsigned counter_ = 0;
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
  const bool closed = fs->close(f->fp, ok);
  *f = TextFile{};
  return ok && closed ? 1 : 0;
}

}  // namespace platform
