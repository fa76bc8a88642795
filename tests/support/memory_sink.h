#pragma once
// An audio sink that keeps every sample in memory, for analysis in tests.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/audio_sink.h"

namespace test_support {

class MemorySink final : public platform::AudioSink {
 public:
  void write(std::span<const int16_t> block) override { samples.insert(samples.end(), block.begin(), block.end()); }
  std::vector<int16_t> samples;
};

}  // namespace test_support
