#pragma once
// Keying by a GPIO line of the computer (a transistor on a Raspberry Pi's
// header pin, say), through libgpiod: the line is taken as an output at its
// unkeyed level (low; high inverted) when the driver opens and held for as
// long as it is open, so that nothing else drives it meanwhile; it goes high
// (low) to key, and back to the unkeyed level before it is let go.
#include <string>

#include "platform/ptt/ptt_driver.h"

struct gpiod_chip;
struct gpiod_line;

namespace ptt {

// The libgpiod calls the driver makes; tests put a fake in their place.
class GpioSystem {
 public:
  virtual ~GpioSystem() = default;
  // gpiod_chip_open_lookup: the chip by name, path, number or label;
  // nullptr with errno set on failure.
  virtual gpiod_chip* open_chip(const char* name) = 0;
  virtual unsigned num_lines(gpiod_chip* chip) = 0;
  // The line at an offset, or the first of that name; nullptr with errno set.
  virtual gpiod_line* get_line(gpiod_chip* chip, unsigned offset) = 0;
  virtual gpiod_line* find_line(gpiod_chip* chip, const char* name) = 0;
  // Who holds the line, nullptr when nobody does.
  virtual const char* consumer(gpiod_line* line) = 0;
  // Takes the line as an output at `value`; -1 with errno set on failure.
  virtual int request_output(gpiod_line* line, const char* consumer, int value) = 0;
  virtual int set_value(gpiod_line* line, int value) = 0;
  virtual void release(gpiod_line* line) = 0;
  virtual void close_chip(gpiod_chip* chip) = 0;
  // The kernel's handle of the line taken by the last request_output() (its
  // descriptor, which takes the values ioctl), -1 when not known.
  virtual int handle_fd(gpiod_line*) { return -1; }
};

// The real calls into libgpiod.
GpioSystem& libgpiod_system();

// Splits "CHIP:LINE" ("gpiochip0:17", "/dev/gpiochip4:GPIO17") at its last
// colon; false when either part is missing.
bool split_gpio_port(const std::string& port, std::string& chip, std::string& line);

class GpioPtt final : public PttDriver {
 public:
  // port: CHIP:LINE, the line by its offset or its name.
  GpioPtt(std::string port, bool invert, GpioSystem& system = libgpiod_system());
  ~GpioPtt() override;
  GpioPtt(const GpioPtt&) = delete;
  GpioPtt& operator=(const GpioPtt&) = delete;

  bool open(std::string& error) override;
  bool set_ptt(bool on, std::string& error) override;
  void close() override;
  std::string where() const override;
  // A line has one holder at a time. With the kernel's handle of the line
  // known, the guard gets its own copy of it and sets the unkeyed level
  // through it, whether the program still holds the line (stopped, hung) or
  // has gone (the copy keeps the line held until the guard lets it go).
  // Otherwise the guard takes the line anew, at its unkeyed level, once the
  // program has gone (a released output keeps its last level on many boards).
  GuardPlan guard_plan() const override;

 private:
  // The line's value that means `on`.
  int level(bool on) const { return on != invert_ ? 1 : 0; }
  // The device node to name in a permission hint.
  std::string chip_node() const;

  std::string port_;
  std::string chip_name_;
  std::string line_name_;
  bool invert_;
  GpioSystem& system_;
  gpiod_chip* chip_ = nullptr;
  gpiod_line* line_ = nullptr;
};

}  // namespace ptt
