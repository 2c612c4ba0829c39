#include "app/fail_startup.h"

#include "app/process_exit.h"

namespace dokel::app {

void failStartup() {
  // The notification "Dosya açılamadı" / "Nuvari DOKEL Helper başlatılamadı." for a pending
  // shell file goes here, once shell hand-off and notifications exist.
  exitProcess(1);
}

}  // namespace dokel::app
