#pragma once
// Keying by CAT command through Hamlib: any rig Hamlib knows, or (model 2)
// a running rigctld reached at host:port.
#include <string>

#include "platform/ptt/ptt_driver.h"

struct s_rig;

namespace ptt {

class HamlibPtt final : public PttDriver {
 public:
  // port empty: Hamlib's default for the model.
  HamlibPtt(int rig_model, std::string port);
  ~HamlibPtt() override;
  HamlibPtt(const HamlibPtt&) = delete;
  HamlibPtt& operator=(const HamlibPtt&) = delete;

  bool open(std::string& error) override;
  bool set_ptt(bool on, std::string& error) override;
  void close() override;
  std::string where() const override;
  // A rig behind a network daemon (rigctld) is reached by the guard on a
  // connection of its own, held from the start; any other rig is opened
  // anew by the guard once the program, and with it its connection, is gone.
  GuardPlan guard_plan() const override;
  std::optional<bool> read_ptt(std::string& error) override;

 private:

  int rig_model_;
  std::string port_;
  std::string tried_;  // the port Hamlib is told or defaults to
  s_rig* rig_ = nullptr;
  bool opened_ = false;
};

}  // namespace ptt
