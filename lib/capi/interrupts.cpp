// The one thing the library does process-wide, and only when the program
// asks: handlers that clean up its temporary files on an interrupt.
#include "capi/errors.h"
#include "lpk.h"
#include "platform/host.h"

extern "C" {

int lpk_install_interrupt_cleanup(void) {
  if (lpk::host::HostInstallInterruptCleanup()) return LPK_OK;
  lpk::capi::Status status;
  status.code = lpk::capi::StatusCode::kArgument;
  status.os_error = lpk::host::HostLastError();
  status.condition = "the system refused an interrupt handler";
  return lpk::capi::Report(nullptr, status);
}

}  // extern "C"
