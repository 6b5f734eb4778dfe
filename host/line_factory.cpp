#include "host/line_factory.h"

namespace host {

std::shared_ptr<pc::LineEnd> OpenLineEnd(const std::string& value, std::string& error) {
  error = "line endpoints are not built yet: " + value;
  return nullptr;
}

void AttachLineToIdler(const std::shared_ptr<pc::LineEnd>&, const std::shared_ptr<HostIdler>&) {}

void LinesHangUpFromSignal() {}

}  // namespace host
