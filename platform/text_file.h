#pragma once
// Text-mode files in the current directory. Reading drops every carriage
// return and takes Ctrl-Z as the end of the file; writing ends lines with the
// platform's line end. A directory or other non-regular file never opens.
#include <cstddef>
#include <cstdio>

namespace platform {

struct TextFile;

// A test may install another file system (faults, fakes).
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual bool exists(const char* name) = 0;
  // Mode "rt" or "wt"; nullptr when the file cannot be opened.
  virtual std::FILE* open(const char* name, const char* mode) = 0;
};

void install_file_system(FileSystem* fs);

bool file_exists(const char* name);
// "rt": read as text; "wt": create or empty, write as text.
TextFile* text_open(const char* name, const char* mode);
// The next character, or EOF at the end of the file (or at a Ctrl-Z).
int text_getc(TextFile* f);
// Skips whitespace, reads one whitespace-delimited token into out (at most
// cap - 1 characters; the rest of a longer token is consumed and *too_long is
// set), then skips the whitespace after it. Returns 1 when a token was read.
int text_scan_token(TextFile* f, char* out, size_t cap, bool* too_long);
// Writes text; each '\n' becomes the platform line end. Returns 1 on success.
int text_write(TextFile* f, const char* text);
// Returns 1 when everything written reached the file.
int text_close(TextFile* f);

}  // namespace platform
