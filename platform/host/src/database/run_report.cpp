// The account a plug-in gives of its run, kept for the command that ran it.
#include "zelk/host_plugin.h"
#include "zelk/host_session.h"

namespace zelk {
namespace {

RunReport& last_report() {
  static RunReport* report = new RunReport;  // read after the plug-in is gone
  return *report;
}

} // namespace

ZELK_HOST_API RunReport run_report() { return last_report(); }
ZELK_HOST_API void clear_run_report() { last_report() = RunReport{}; }

} // namespace zelk

extern "C" ZELK_HOST_API void host_report_run(int32_t status, const char* text) {
  zelk::RunReport& r = zelk::last_report();
  r.given = true;
  r.status = status;
  r.text = text ? text : "";
}
