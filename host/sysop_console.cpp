#include "host/sysop_console.h"

namespace host {
namespace {

class HeadlessConsole : public SysopConsole {
 public:
  int AdapterRows() const override { return 25; }
  void Attach(pc::Machine&) override {}
  void Restore(pc::Machine&) override {}
  void OnIdle() override {}
  void Refresh(pc::Machine&) override {}
};

}  // namespace

std::unique_ptr<SysopConsole> MakeSysopConsole(const std::string&, bool, std::string&) {
  return std::make_unique<HeadlessConsole>();
}

}  // namespace host
