// A stand-in for the libgpiod calls the program makes, loaded into the real
// program with LD_PRELOAD: one chip, "gpiochip0", of 54 lines named GPIO0 to
// GPIO53. Every call that changes something is appended, one a line, to the
// file MTHELL_TEST_GPIO_LOG names:
//   open gpiochip0 | request 17 0 mthell | set 1 | release 17 | close
// MTHELL_TEST_GPIO_FAIL_FROM=N makes the Nth set_value call and all after it
// fail with EIO (a line whose chip went away).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

struct gpiod_chip {
  int lines = 54;
};
struct gpiod_line {
  unsigned offset = 0;
  bool requested = false;
};

namespace {

gpiod_chip the_chip;
gpiod_line the_lines[54];
int set_calls = 0;

void note(const std::string& what) {
  const char* path = std::getenv("MTHELL_TEST_GPIO_LOG");
  if (!path) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", what.c_str());
    std::fclose(f);
  }
}

}  // namespace

extern "C" {

gpiod_chip* gpiod_chip_open_lookup(const char* descr) {
  if (std::strcmp(descr, "gpiochip0") != 0 && std::strcmp(descr, "/dev/gpiochip0") != 0 &&
      std::strcmp(descr, "0") != 0) {
    errno = ENOENT;
    return nullptr;
  }
  note(std::string("open ") + descr);
  return &the_chip;
}

unsigned int gpiod_chip_num_lines(gpiod_chip* chip) { return static_cast<unsigned>(chip->lines); }

gpiod_line* gpiod_chip_get_line(gpiod_chip*, unsigned int offset) {
  if (offset >= 54) {
    errno = EINVAL;
    return nullptr;
  }
  the_lines[offset].offset = offset;
  return &the_lines[offset];
}

gpiod_line* gpiod_chip_find_line(gpiod_chip* chip, const char* name) {
  unsigned n = 0;
  if (std::sscanf(name, "GPIO%u", &n) == 1 && n < 54) return gpiod_chip_get_line(chip, n);
  errno = ENOENT;
  return nullptr;
}

const char* gpiod_line_consumer(gpiod_line* line) { return line->requested ? "mthell" : nullptr; }

int gpiod_line_request_output(gpiod_line* line, const char* consumer, int default_val) {
  line->requested = true;
  note("request " + std::to_string(line->offset) + " " + std::to_string(default_val) + " " + consumer);
  return 0;
}

int gpiod_line_set_value(gpiod_line*, int value) {
  ++set_calls;
  const char* from = std::getenv("MTHELL_TEST_GPIO_FAIL_FROM");
  if (from && set_calls >= std::atoi(from)) {
    note("set " + std::to_string(value) + " failed");
    errno = EIO;
    return -1;
  }
  note("set " + std::to_string(value));
  return 0;
}

void gpiod_line_release(gpiod_line* line) {
  line->requested = false;
  note("release " + std::to_string(line->offset));
}

void gpiod_chip_close(gpiod_chip*) { note("close"); }

}  // extern "C"
