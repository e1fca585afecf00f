// SPDX-License-Identifier: MIT
// The re-entry guard of the window's commands that let events through (Form1's runs).
#pragma once

#include "window/main_window.hpp"

namespace marovin {

// One more command that lets events through, for as long as it lives; not entered when
// Form1::max_nested_commands are under way already, and the command must not run.
class nesting_level {
  public:
    explicit nesting_level(int& depth) : depth_(depth), entered_(depth < Form1::max_nested_commands)
    {
        if (entered_) ++depth_;
    }
    ~nesting_level()
    {
        if (entered_) --depth_;
    }
    nesting_level(const nesting_level&) = delete;
    nesting_level& operator=(const nesting_level&) = delete;
    bool entered() const { return entered_; }

  private:
    int& depth_;
    bool entered_;
};

} // namespace marovin
