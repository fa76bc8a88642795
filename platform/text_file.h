#pragma once
// Text-mode files in the current directory. Reading drops every carriage
// return and takes Ctrl-Z as the end of the file; writing ends lines with the
// platform's line end. A directory or other non-regular file never opens.
//
// Writing replaces a file as a whole: the text goes to a new file beside the
// name, which takes the name's place when it is closed with everything
// written. A failure on the way (a full disk) leaves the old file as it was,
// and a link by that name is replaced by the file, not followed.
#include <cstddef>
#include <cstdio>

namespace platform {

struct TextFile;

// A test may install another file system (faults, fakes).
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual bool exists(const char* name) = 0;
  // Mode "rt" or "wt"; nullptr when the file cannot be opened. A file opened
  // "wt" is the new file that is to replace `name`.
  virtual std::FILE* open(const char* name, const char* mode) = 0;
  // Closes a file that open() gave. A new file replaces its name only when
  // `complete` (everything written reached it); otherwise it is removed and
  // the old file stays. True when the file closed and, when new, took its
  // name's place.
  virtual bool close(std::FILE* f, bool complete) { return std::fclose(f) == 0 && complete; }
};

void install_file_system(FileSystem* fs);

bool file_exists(const char* name);
// "rt": read as text; "wt": write as text a new file that replaces the named
// one at text_close().
TextFile* text_open(const char* name, const char* mode);
// The next character, or EOF at the end of the file (or at a Ctrl-Z).
int text_getc(TextFile* f);
// Skips whitespace, reads one whitespace-delimited token into out (at most
// cap - 1 characters; the rest of a longer token is consumed and *too_long is
// set), then skips the whitespace after it. Returns 1 when a token was read.
int text_scan_token(TextFile* f, char* out, size_t cap, bool* too_long);
// Writes text; each '\n' becomes the platform line end. Returns 1 on success.
int text_write(TextFile* f, const char* text);
// Returns 1 when everything written reached the file and, for a file opened
// "wt", the file took its name's place; 0 leaves the old file as it was.
int text_close(TextFile* f);

}  // namespace platform
