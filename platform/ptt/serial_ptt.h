#pragma once
// Keying by a line of a serial port: RTS or DTR asserted keys the rig (or,
// inverted, cleared keys it). Both lines go to their unkeyed levels right
// after the port is opened, so the rig does not key when the program starts.
//
// However the program ends, the kernel closes the port: with the port's
// hang-up on close (HUPCL), set here, it drops both lines, which unkeys a
// rig of normal polarity. An inverted line would key the rig when dropped:
// HUPCL goes off, the lines stay where they are at the close, and a guard
// process that holds the port raises the line if the program dies keyed.
#include <string>

#include "platform/ptt/ptt_driver.h"

namespace ptt {

enum class SerialLine { kRts, kDtr };

// The system calls the driver makes; tests put a fake in their place (a
// pseudo-terminal refuses the modem-line requests).
class SerialSystem {
 public:
  virtual ~SerialSystem() = default;
  // As open(2); -1 with errno set on failure.
  virtual int open_port(const char* path) = 0;
  // Asserts (TIOCMBIS) or clears (TIOCMBIC) the modem lines in `bits`
  // (TIOCM_RTS, TIOCM_DTR); -1 with errno set on failure.
  virtual int set_lines(int fd, int bits) = 0;
  virtual int clear_lines(int fd, int bits) = 0;
  // Sets (true) or clears HUPCL: whether the last close of the port drops
  // the lines or leaves them where they are.
  virtual int set_hang_up_on_close(int fd, bool on) = 0;
  virtual int close_port(int fd) = 0;
};

// The real calls: open(2), ioctl(2), tcgetattr/tcsetattr, close(2).
SerialSystem& posix_serial_system();

class SerialPtt final : public PttDriver {
 public:
  SerialPtt(std::string device, SerialLine line, bool invert,
            SerialSystem& system = posix_serial_system());
  ~SerialPtt() override;
  SerialPtt(const SerialPtt&) = delete;
  SerialPtt& operator=(const SerialPtt&) = delete;

  bool open(std::string& error) override;
  bool set_ptt(bool on, std::string& error) override;
  void close() override;
  std::string where() const override { return device_; }
  // Inverted: the ioctl that raises the keying line on the port the guard
  // inherits. Normal polarity needs no guard.
  GuardPlan guard_plan() const override;

 private:
  // Puts the keying line at the level that means `on`.
  int drive(bool on);
  std::string line_name() const;
  std::string failure(const std::string& what, int err) const;

  std::string device_;
  SerialLine line_;
  bool invert_;
  SerialSystem& system_;
  int fd_ = -1;
};

}  // namespace ptt
