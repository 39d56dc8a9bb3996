// A virtual X display for the tests that open windows: an Xvfb server of its own on a free
// display number, stopped with the object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace movarin::testing {

class Xvfb {
 public:
  // Starts a 1920 x 1080 screen at 24 bits; started() tells whether it came up.
  Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb();

  bool started() const { return server_ != nullptr; }
  // The DISPLAY value, ":N".
  const std::string& display() const { return display_; }

  // Runs an X client (xdotool, xprop, import) against this display.
  ProcessResult run(const std::vector<std::string>& argv) const;

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

}  // namespace movarin::testing
