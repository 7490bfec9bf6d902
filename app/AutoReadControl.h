// The periodic read of all registers as the command interpreter sees it: a
// script's "wait" holds it off, so no read-all falls between the script's
// lines. The device access page's timer is one; a program without a timer
// gives the interpreter none.
#pragma once

class AutoReadControl {
  public:
    virtual ~AutoReadControl() = default;
    virtual bool isRunning() const = 0;
    virtual void stop() = 0;
    // Starts again with the full period.
    virtual void start() = 0;
};
