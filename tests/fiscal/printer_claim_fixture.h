#pragma once

#include <mutex>
#include <semaphore>
#include <thread>

#include "fiscal/worker_state.h"

namespace velmora::fiscal {

// printer_lock held by another thread for as long as this lives, as a job cycle holds it.
class PrinterHeldElsewhere {
 public:
  PrinterHeldElsewhere()
      : holder_([this] {
          std::lock_guard printer(printer_lock());
          held_.release();
          release_.acquire();
        }) {
    held_.acquire();
  }
  ~PrinterHeldElsewhere() {
    release_.release();
    holder_.join();
  }

 private:
  std::binary_semaphore held_{0};
  std::binary_semaphore release_{0};
  std::thread holder_;
};

// installing_flag set for as long as this lives, as while an update install waits.
class UpdateInstalling {
 public:
  UpdateInstalling() { installing_flag() = true; }
  ~UpdateInstalling() { installing_flag() = false; }
};

}  // namespace velmora::fiscal
