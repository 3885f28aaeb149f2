// fork.hpp - what a fork leaves the child: none of the parent's readers.
//
// A child that went on using an inherited port would share its line with
// the parent, each taking the other's replies; one that drained the shared
// wake-up descriptor would swallow the parent's cancels; a reader lock held
// by a parent thread inside an exchange would stay locked in the child for
// good. So the child forgets every reader at once: it closes its own copies
// of their descriptors (the parent's stay open, and with them the parent's
// lock on each device), and starts with unlocked readers and no port.
//
// The library's descriptors are opened, closed and recorded under one lock
// (DescriptorChange), which a fork waits for: a child never inherits a
// port that is half opened or half closed, which it could not forget.
#pragma once

namespace corvex {

// Held while a port descriptor is opened or closed and the reader's
// records of it change, and while a device's line history changes.
class DescriptorChange {
  public:
    DescriptorChange();
    ~DescriptorChange();
    DescriptorChange(const DescriptorChange &) = delete;
    DescriptorChange &operator=(const DescriptorChange &) = delete;
};

} // namespace corvex
