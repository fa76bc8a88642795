#pragma once
// The transmit level after the chip, 0 dB down to kMinLevelDb, changed while
// the program runs (the operator's level keys). The program installs the
// sample clock, which applies it from the next chunk of audio on.
namespace platform {

// The level's range: 0 dB (the chip's own level) down to this.
inline constexpr double kMinLevelDb = -40.0;

class OutputLevel {
 public:
  virtual ~OutputLevel() = default;
  virtual void set_level_db(double db) = 0;
};

// nullptr: the level is only kept.
void install_output_level(OutputLevel* output);
double output_level_db();
// Clamps to 0 .. kMinLevelDb and hands the level to the installed output.
void set_output_level_db(double db);

}  // namespace platform
