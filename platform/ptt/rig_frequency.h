#pragma once
// The rig's dial frequency, read from rigctld (Hamlib's rig daemon, --rig 2)
// every few seconds on a thread and a connection of its own, in the daemon's
// own protocol (`f`), so that neither the program's loop nor the keying ever
// waits for it, and no call into Hamlib runs beside the keying's: the
// keying's calls to the rig go on their own connection, with their own
// deadlines, whatever this reading does. A rig that Hamlib reaches in this
// process (on a serial line) is not read: its line takes one client at a
// time, and that client is the keying.
//
// While the rig is keyed the dial is not read, so that no reading of ours is
// ever before the daemon when the keying lets go; what was read before holds
// meanwhile. A reading that fails (the daemon gone, frozen) gives up after
// kCallTimeout, and the connection is made anew every kReadEvery until the
// daemon answers again; what was read last stops counting after kStale.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/sample_clock.h"

namespace ptt {

class RigFrequency final : public platform::TickListener {
 public:
  static constexpr std::chrono::milliseconds kReadEvery{3000};
  static constexpr std::chrono::milliseconds kCallTimeout{1000};
  static constexpr std::chrono::milliseconds kStale{10000};

  // A test may read more often and let a reading go stale sooner.
  explicit RigFrequency(std::chrono::milliseconds read_every = kReadEvery, std::chrono::milliseconds stale = kStale)
      : read_every_(read_every), stale_(stale) {}
  ~RigFrequency() override;
  RigFrequency(const RigFrequency&) = delete;
  RigFrequency& operator=(const RigFrequency&) = delete;

  // Whether a rig of this Hamlib model can be read beside the keying (it is
  // rigctld's).
  static bool readable_beside_keying(int rig_model);

  // Starts reading the rig at rigctld's host:port (empty: 127.0.0.1:4532);
  // nothing for a rig that cannot be read beside the keying.
  // Returns at once; the first reading follows on the thread.
  void start(int rig_model, const std::string& port);
  // The dial frequency in Hz; 0 while it is not known (not read yet, or not
  // read for kStale).
  uint64_t dial_hz() const;
  // Stops reading; never waits for a rig that does not answer (a reading
  // still out then ends on its own).
  void stop();
  // No reading is begun while `keyed` (what was read holds meanwhile).
  void set_keyed(bool keyed);
  // Follows the keying of this run (ptt_session.h).
  void on_tick() override;

 private:
  struct Shared;
  static void run(std::shared_ptr<Shared> shared);

  std::chrono::milliseconds read_every_;
  std::chrono::milliseconds stale_;
  std::shared_ptr<Shared> shared_;
  std::thread worker_;
};

// The reading of this run, for the status row and the contact log: nullptr
// when the dial is not read.
const RigFrequency* rig_frequency();
void set_rig_frequency(const RigFrequency* reader);

}  // namespace ptt
